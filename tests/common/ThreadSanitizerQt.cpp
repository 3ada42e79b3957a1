// Linked into the tests, and into the programs the tests run, only when they
// are built with ThreadSanitizer (VORLA_SANITIZE=thread). Qt itself is not built with race checks, so the
// sanitizer cannot see the locks inside it; here the places where Qt hands
// work from one thread to another are told to it, and QProcess is kept from
// breaking it.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sanitizer/tsan_interface.h>

#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// In the sanitizer's runtime, not in its public header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

// ---- Child processes
//
// QProcess starts programs with clone(CLONE_VM | CLONE_VFORK): the child runs
// on the parent's memory, with the parent's thread state, until it execs. The
// sanitizer's interceptors run in that child too and leave the parent's state
// broken: the child can abort on a failed internal check, and the parent stops
// reporting anything after its first child process. Such a clone becomes a
// fork() here, which the sanitizer prepares for; the child runs the same
// function and exits with its answer, and the parent gets the pidfd it asked for.

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);

    constexpr int kVfork = CLONE_VM | CLONE_VFORK;
    if ((flags & kVfork) == kVfork && (flags & ~(kVfork | CLONE_PIDFD | 0xff)) == 0) {
        const pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) _exit(fn(arg));
        if (flags & CLONE_PIDFD) {
            const long pidfd = syscall(SYS_pidfd_open, pid, 0);
            if (pidfd < 0) return -1;
            *parentTid = pid_t(pidfd);
        }
        return pid;
    }
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}

// ---- Hand-overs between threads
//
// Each thread's event queue is one synchronisation point (the address of its
// QThread): posting to a thread releases it, and every event the thread takes
// acquires it. Queued signals, thread-pool starts and blocking calls have one
// point each. The linker routes the calls of Vorla and the tests (not Qt's
// own) through the __wrap_ functions (-Wl,--wrap).

namespace {
char g_signals;
char g_poolStarts;
char g_futures;
thread_local bool t_droppingRef = false;

bool onEvent(void**) {
    QThread* self = QThread::currentThread();
    __tsan_acquire(self);
    __tsan_acquire(&g_signals);
    // What this thread did up to here is seen by whoever waits for it next.
    __tsan_release(self);
    return false;
}

// Qt's own bookkeeping of a posted call (the event it allocates, the call
// object it drops) is invisible to the sanitizer on the receiving side; it is
// left out here too.
struct QtInternals {
    QtInternals() { __tsan_ignore_thread_begin(); }
    ~QtInternals() { __tsan_ignore_thread_end(); }
};

const bool g_registered = QInternal::registerCallback(QInternal::EventNotifyCallback, onEvent);
}  // namespace

extern "C" {

bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* context, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret) {
    QThread* target = context ? context->thread() : nullptr;
    if (target) __tsan_release(target);
    const bool queued = type == Qt::QueuedConnection || type == Qt::BlockingQueuedConnection ||
                        (type == Qt::AutoConnection && target != QThread::currentThread());
    bool ok = false;
    if (queued) {
        // Qt drops its references to the call object inside the library,
        // where the sanitizer cannot see the count; one more reference,
        // dropped by a call queued behind it on the same thread, makes sure
        // the call object is destroyed on the thread that ran it.
        const bool plain = type != Qt::BlockingQueuedConnection && target && !t_droppingRef;
        if (plain) slot->ref();
        {
            const QtInternals qt;
            ok =
                __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
                    context, slot, type, ret);
        }
        if (plain) {
            // The dropping call itself holds nothing to destroy.
            t_droppingRef = true;
            QMetaObject::invokeMethod(
                QAbstractEventDispatcher::instance(target), [slot] { slot->destroyIfLastRef(); }, Qt::QueuedConnection);
            t_droppingRef = false;
        }
    } else {
        ok = __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
            context, slot, type, ret);
    }
    if (ok && type == Qt::BlockingQueuedConnection && target && target != QThread::currentThread()) {
        // The call's own event released the queue before it ran; one more
        // call, queued behind it on the thread's own dispatcher (the context
        // may be gone by now), releases it after, and the caller waits for
        // that one through a lock the sanitizer sees.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        QMetaObject::invokeMethod(
            QAbstractEventDispatcher::instance(target),
            [&] {
                std::lock_guard lock(m);
                done = true;
                cv.notify_one();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
        __tsan_acquire(target);
    }
    return ok;
}

void __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject*, QEvent*, int);
void __wrap__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event, int priority) {
    if (receiver) __tsan_release(receiver->thread());
    const QtInternals qt;
    __real__ZN16QCoreApplication9postEventEP7QObjectP6QEventi(receiver, event, priority);
}

void __real__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject*, const QMetaObject*, int, void**);
void __wrap__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index, void** argv) {
    __tsan_release(&g_signals);
    __real__ZN11QMetaObject8activateEP7QObjectPKS_iPPv(sender, m, index, argv);
}

void __real__ZN11QThreadPool5startEP9QRunnablei(QThreadPool*, QRunnable*, int);
void __wrap__ZN11QThreadPool5startEP9QRunnablei(QThreadPool* pool, QRunnable* runnable, int priority) {
    __tsan_release(&g_poolStarts);
    __real__ZN11QThreadPool5startEP9QRunnablei(pool, runnable, priority);
}

void __real__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool*, std::function<void()>, int);
void __wrap__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> work, int priority) {
    std::function<void()> started = [work = std::move(work)] {
        __tsan_acquire(&g_poolStarts);
        work();
    };
    __tsan_release(&g_poolStarts);
    __real__ZN11QThreadPool5startESt8functionIFvvEEi(pool, std::move(started), priority);
}

// A QtConcurrent task asks whether it was cancelled before anything else.
bool __real__ZNK20QFutureInterfaceBase10isCanceledEv(const QFutureInterfaceBase*);
bool __wrap__ZNK20QFutureInterfaceBase10isCanceledEv(const QFutureInterfaceBase* self) {
    __tsan_acquire(&g_poolStarts);
    return __real__ZNK20QFutureInterfaceBase10isCanceledEv(self);
}

// A future's shared state is dropped by whichever holder goes last.
bool __real__ZNK20QFutureInterfaceBase6derefTEv(const QFutureInterfaceBase*);
bool __wrap__ZNK20QFutureInterfaceBase6derefTEv(const QFutureInterfaceBase* self) {
    __tsan_release(&g_futures);
    const bool others = __real__ZNK20QFutureInterfaceBase6derefTEv(self);
    if (!others) __tsan_acquire(&g_futures);
    return others;
}

// Ending a thread's loop hands it what the caller did before.
void __real__ZN7QThread4quitEv(QThread*);
void __wrap__ZN7QThread4quitEv(QThread* thread) {
    __tsan_release(thread);
    __real__ZN7QThread4quitEv(thread);
}

void __real__ZN7QThread4exitEi(QThread*, int);
void __wrap__ZN7QThread4exitEi(QThread* thread, int code) {
    __tsan_release(thread);
    __real__ZN7QThread4exitEi(thread, code);
}

bool __real__ZN7QThread4waitE14QDeadlineTimer(QThread*, QDeadlineTimer);
bool __wrap__ZN7QThread4waitE14QDeadlineTimer(QThread* thread, QDeadlineTimer deadline) {
    const bool done = __real__ZN7QThread4waitE14QDeadlineTimer(thread, deadline);
    if (done) __tsan_acquire(thread);
    return done;
}

}  // extern "C"
