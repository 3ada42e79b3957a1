#pragma once
// Records the paint events widgets receive (and the layout requests), so a
// test can tell what a change repainted and how often.

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <string>

class PaintLog : public QObject {
public:
    struct Paint {
        QPointer<QWidget> widget;
        QByteArray className;
        QRegion region;
    };

    // Watches every widget of the application while it lives.
    PaintLog() { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }

    void clear() {
        paints.clear();
        layouts.clear();
    }
    // The paints of `w` alone.
    QList<QRegion> of(const QWidget* w) const {
        QList<QRegion> out;
        for (const Paint& p : paints)
            if (p.widget == w) out.append(p.region);
        return out;
    }
    // The paints of `root` and the widgets inside it.
    int within(const QWidget* root) const {
        int n = 0;
        for (const Paint& p : paints)
            if (p.widget && (p.widget == root || root->isAncestorOf(p.widget))) ++n;
        return n;
    }

    // Their class names, for failure messages.
    std::string namesWithin(const QWidget* root) const {
        std::string out;
        for (const Paint& p : paints)
            if (p.widget && (p.widget == root || root->isAncestorOf(p.widget))) out += p.className.toStdString() + " ";
        return out;
    }
    std::string layoutNames() const {
        std::string out;
        for (const auto& o : layouts)
            if (o) out += std::string(o->metaObject()->className()) + " ";
        return out;
    }

    QList<Paint> paints;
    QList<QPointer<QObject>> layouts;  // receivers of layout requests

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            paints.append({static_cast<QWidget*>(watched), watched->metaObject()->className(),
                           static_cast<QPaintEvent*>(event)->region()});
        else if (event->type() == QEvent::LayoutRequest)
            layouts.append(watched);
        return false;
    }
};
