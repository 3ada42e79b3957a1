#include "remote/screen/InputQueue.h"

#include <QObject>

InputQueue::InputQueue(std::unique_ptr<InputSink> sink) : m_sink(std::move(sink)) {
    m_thread.setObjectName(QStringLiteral("vorla.screen.input"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

InputQueue::~InputQueue() {
    // The sink goes on its own thread, after what it still held is let go.
    std::shared_ptr<InputSink> sink = std::move(m_sink);
    ++*m_viewer;
    sink->abandon();
    QMetaObject::invokeMethod(
        m_worker,
        [&sink] {
            sink->releaseAll();
            sink.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void InputQueue::run(std::function<void()> work) {
    QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
}

void InputQueue::setLocked(std::function<bool()> locked) {
    run([sink = m_sink, locked = std::move(locked)] { sink->setLocked(locked); });
}

void InputQueue::post(const InputEvent& event) {
    ++m_pending;
    run([this, sink = m_sink, viewer = m_viewer, of = m_viewer->load(), event] {
        if (of == viewer->load()) sink->handle(event);
        --m_pending;
    });
}

void InputQueue::viewerLeft() {
    ++*m_viewer;
    run([sink = m_sink] { sink->releaseAll(); });
}
