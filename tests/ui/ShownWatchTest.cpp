#include "ui/ShownWatch.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Counts its watchers the way the managers do, and notes every end that had
// no begin.
struct Source {
    int watchers = 0;
    int unmatched = 0;
    void beginWatching() { ++watchers; }
    void endWatching() {
        if (watchers == 0)
            ++unmatched;
        else
            --watchers;
    }
};

enum class Op { showView, hideView, showWindow, hideWindow, destroyView, destroyWindow };

struct Step {
    Op op;
    int watchers;  // after the step
};

}  // namespace

TEST(ShownWatch, OneWatchWhileShown) {
    struct Case {
        const char* what;
        bool topLevel;  // else the view sits in a window
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"shown twice, hidden twice",
         true,
         {{Op::showView, 1}, {Op::showView, 1}, {Op::hideView, 0}, {Op::hideView, 0}, {Op::showView, 1}}},
        {"destroyed while shown", true, {{Op::showView, 1}, {Op::destroyView, 0}}},
        {"follows its window",
         false,
         {{Op::showWindow, 1}, {Op::hideWindow, 0}, {Op::showWindow, 1}, {Op::showWindow, 1}}},
        {"hidden inside a shown window", false, {{Op::showWindow, 1}, {Op::hideView, 0}, {Op::showView, 1}}},
        {"hidden before its window shows", false, {{Op::hideView, 0}, {Op::showWindow, 0}, {Op::hideWindow, 0}}},
        {"window destroyed while shown", false, {{Op::showWindow, 1}, {Op::destroyWindow, 0}}},
        {"view destroyed inside a shown window", false, {{Op::showWindow, 1}, {Op::destroyView, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Source source;
        auto window = std::make_unique<QWidget>();
        QWidget* view = new QWidget(c.topLevel ? nullptr : window.get());
        std::unique_ptr<QWidget> ownView(c.topLevel ? view : nullptr);
        ShownWatch::on(view, source);
        EXPECT_EQ(source.watchers, 0);
        for (const Step& s : c.steps) {
            switch (s.op) {
            case Op::showView: view->show(); break;
            case Op::hideView: view->hide(); break;
            case Op::showWindow: window->show(); break;
            case Op::hideWindow: window->hide(); break;
            case Op::destroyView:
                if (c.topLevel)
                    ownView.reset();
                else
                    delete view;
                break;
            case Op::destroyWindow: window.reset(); break;
            }
            EXPECT_EQ(source.watchers, s.watchers) << int(s.op);
        }
        ownView.reset();
        window.reset();
        EXPECT_EQ(source.watchers, 0);
        EXPECT_EQ(source.unmatched, 0);
    }
}

TEST(ShownWatch, MadeOnAShownViewBeginsAtOnce) {
    Source source;
    {
        QWidget view;
        view.show();
        ShownWatch::on(&view, source);
        EXPECT_EQ(source.watchers, 1);
    }
    EXPECT_EQ(source.watchers, 0);
    EXPECT_EQ(source.unmatched, 0);
}
