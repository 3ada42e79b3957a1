// The widgets of the popup bodies. Each body keeps its widgets and moves them
// to the store's current values on refresh(); rows whose number varies
// (process lines, sensors, devices) are grown or shrunk to match.
#include "app/Services.h"
#include "app/PopupBodies.h"

#include "app/PopupFrame.h"
#include "devmode/DevManager.h"
#include "devmode/DevPopover.h"
#include "metrics/Store.h"
#include "power/PowerPopover.h"
#include "ui/Bars.h"
#include "ui/BatteryView.h"
#include "ui/CardChrome.h"
#include "ui/Donut.h"
#include "ui/DualChart.h"
#include "ui/FanView.h"
#include "ui/HistoryChart.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/RingGauge.h"
#include "ui/Theme.h"
#include "ui/UsageDonut.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

PopupBody::PopupBody(QWidget* parent) : QWidget(parent) {}

namespace {

using namespace PopupModel;

// Our own key; the value translated too unless it is the machine's own text.
void setLine(KV* kv, const Line& l) {
    kv->setVerbatim(l.plain ? KV::Verbatim::value : KV::Verbatim::none);
    kv->setKey(l.k);
    kv->setValue(l.v);
}

QList<QColor> pageList(Page page) {
    const PageColorPair c = pageColors(page);
    return {c[0], c[1]};
}

QVBoxLayout* column(QWidget* w) {
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    return v;
}

// Three gauges whose circles sit 14 points apart, centred on one line. A
// gauge's widget is larger than its circle (room for the glow), so they are
// placed by their circles, and their glows may overlap.
class GaugeRow : public QWidget {
public:
    explicit GaugeRow(QWidget* parent) : QWidget(parent) {
        for (int i = 0; i < 3; ++i) m_rings[i] = new Ring(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const Gauge& a, const Gauge& b, const Gauge& c) {
        const Gauge* g[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            Ring::Values v;
            v.value = g[i]->value;
            v.colors = g[i]->colors;
            v.size = g[i]->size;
            v.caption = g[i]->caption;
            v.text = g[i]->text;
            if (m_rings[i]->values().size != v.size)
                m_rings[i]->setValues(v);
            else {
                m_rings[i]->setColors(v.colors);
                m_rings[i]->setCaption(v.caption);
                m_rings[i]->setText(v.text);
                m_rings[i]->setValue(v.value);
            }
        }
        place();
        updateGeometry();
    }
    Ring* ring(int i) const { return m_rings[i]; }
    QSize sizeHint() const override {
        int h = 0;
        for (Ring* r : m_rings) h = std::max(h, r->sizeHint().height());
        double w = 0;
        for (Ring* r : m_rings) w += r->values().size;
        return {int(w + 28 + Ring::overhang(m_rings[0]->values().size) + Ring::overhang(m_rings[2]->values().size)), h};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() {
        // The first circle's glow needs its room on the left; the others follow by circle.
        double x = Ring::overhang(m_rings[0]->values().size);
        for (Ring* r : m_rings) {
            const double size = r->values().size;
            const QSize hint = r->sizeHint();
            const double o = Ring::overhang(size);
            r->setGeometry(int(x - o), (height() - hint.height()) / 2, hint.width(), hint.height());
            x += size + 14;
        }
    }
    Ring* m_rings[3];
};

// A column of key/value lines for the busiest processes, keyed by their names as they are.
class ProcLines : public QWidget {
public:
    explicit ProcLines(QWidget* parent) : QWidget(parent) {
        m_layout = column(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const QVector<Proc>& procs) {
        while (m_rows.size() < procs.size()) {
            auto* kv = new KV(QString(), QString(), KV::Verbatim::key, std::nullopt, this);
            m_layout->addWidget(kv);
            m_rows.push_back(kv);
        }
        while (m_rows.size() > procs.size()) delete m_rows.takeLast();
        for (int i = 0; i < procs.size(); ++i) {
            m_rows[i]->setKey(procs[i].name);
            m_rows[i]->setValue(procs[i].v);
        }
        setVisible(!procs.isEmpty());
    }
    int count() const { return m_rows.size(); }

private:
    QVBoxLayout* m_layout;
    QList<KV*> m_rows;
};

class EmptyBody : public PopupBody {
public:
    explicit EmptyBody(QWidget* parent) : PopupBody(parent) { setFixedHeight(0); }
    void refresh(const Store&) override {}
    bool isEmptyBody() const override { return true; }
};

// ---- CPU and GPU

class GaugeBody : public PopupBody {
public:
    GaugeBody(Page page, QWidget* parent) : PopupBody(parent), m_page(page) {
        auto* v = column(this);
        m_gauges = new GaugeRow(this);
        v->addWidget(m_gauges);
        m_chart = new HistoryChart(this);
        m_chart->setChartHeight(80);
        m_chart->setPercent(true);
        v->addWidget(m_chart);
        m_first = new KV(this);
        v->addWidget(m_first);
        m_second = new KV(this);
        v->addWidget(m_second);
        v->addWidget(new PopupDivider(this));
        m_procs = new ProcLines(this);
        v->addWidget(m_procs);
    }
    void refresh(const Store& s) override {
        const Look look = LookStore::shared().look();
        if (m_page == Page::cpu) {
            const Cpu m = cpu(s, look);
            m_gauges->set(m.total, m.user, m.system);
            setChart(m.hist);
            setLine(m_first, m.load);
            m_second->setVisible(m.temp.has_value());
            if (m.temp) setLine(m_second, *m.temp);
            m_procs->set(m.procs);
        } else {
            const Gpu m = gpu(s, look);
            m_gauges->set(m.util, m.render, m.tiler);
            setChart(m.hist);
            setLine(m_first, m.cores);
            m_second->hide();
            m_procs->set(m.procs);
        }
    }

private:
    void setChart(const QVector<Point>& hist) {
        m_chart->setColors(pageList(m_page));
        m_chart->setPoints(hist);
    }

    Page m_page;
    GaugeRow* m_gauges;
    HistoryChart* m_chart;
    KV* m_first;
    KV* m_second;
    ProcLines* m_procs;
};

// ---- RAM and Disk

class DonutBody : public PopupBody {
public:
    DonutBody(Page page, QWidget* parent) : PopupBody(parent), m_page(page) {
        auto* v = column(this);
        auto* top = new QWidget(this);
        auto* row = new QHBoxLayout(top);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        m_donut = new Donut(top);
        m_donut->setSize(100);
        row->addWidget(m_donut, 0, Qt::AlignVCenter);
        auto* legendBox = new QVBoxLayout();
        legendBox->setSpacing(6);
        legendBox->addStretch(1);
        const int n = page == Page::ram ? 4 : 2;
        for (int i = 0; i < n; ++i) {
            auto* l = new Legend(top);
            legendBox->addWidget(l);
            m_legend.push_back(l);
        }
        legendBox->addStretch(1);
        row->addLayout(legendBox, 1);
        v->addWidget(top);
        if (page == Page::ram) {
            m_hist = new HistoryChart(this);
            m_hist->setChartHeight(70);
            m_hist->setPercent(true);
            v->addWidget(m_hist);
            m_swap = new KV(this);
            v->addWidget(m_swap);
        } else {
            m_dual = new DualChart(this);
            m_dual->setChartHeight(80);
            m_dual->setNames(L(QStringLiteral("Read")), L(QStringLiteral("Write")));  // the chart shows names as given
            v->addWidget(m_dual);
        }
        v->addWidget(new PopupDivider(this));
        m_procs = new ProcLines(this);
        v->addWidget(m_procs);
    }
    void refresh(const Store& s) override {
        if (m_page == Page::ram) {
            const Ram m = ram(s);
            UsageDonut::show(m, *m_donut, m_legend);
            m_hist->setColors(pageList(Page::ram));
            m_hist->setPoints(m.hist);
            setLine(m_swap, m.swap);
            m_procs->set(m.procs);
        } else {
            const Disk m = disk(s);
            UsageDonut::show(m, *m_donut, m_legend);
            m_dual->setSeries(m.read, m.write);
            m_procs->set(m.procs);
        }
    }

private:
    Page m_page;
    Donut* m_donut;
    QList<Legend*> m_legend;
    HistoryChart* m_hist = nullptr;
    KV* m_swap = nullptr;
    DualChart* m_dual = nullptr;
    ProcLines* m_procs;
};

// ---- Sensors

class FanCellView : public QWidget {
public:
    explicit FanCellView(QWidget* parent) : QWidget(parent) {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        m_fan = new SpinningFan(0, 40, this);
        v->addWidget(m_fan, 0, Qt::AlignHCenter);
        m_text = new ChromeText(
            QString(), ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::caption)),
            [] { return ViewPaint::primary(); }, this);
        v->addWidget(m_text, 0, Qt::AlignHCenter);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const FanCell& c) {
        m_fan->setRpm(c.rpm);
        m_text->setText(L(c.text));
    }

private:
    SpinningFan* m_fan;
    ChromeText* m_text;
};

class SensorsBody : public PopupBody {
public:
    explicit SensorsBody(QWidget* parent) : PopupBody(parent) {
        m_layout = column(this);
        m_fanRow = new QWidget(this);
        m_fans = new QHBoxLayout(m_fanRow);
        m_fans->setContentsMargins(0, 0, 0, 0);
        m_fans->setSpacing(18);
        m_layout->addWidget(m_fanRow);
    }
    void refresh(const Store& s) override {
        const Sensors m = sensors(s);
        while (m_cells.size() < m.fans.size()) {
            auto* c = new FanCellView(m_fanRow);
            m_fans->addWidget(c, 1);
            m_cells.push_back(c);
        }
        while (m_cells.size() > m.fans.size()) delete m_cells.takeLast();
        for (int i = 0; i < m.fans.size(); ++i) m_cells[i]->set(m.fans[i]);
        m_fanRow->setVisible(!m.fans.isEmpty());

        while (m_bars.size() < m.bars.size()) {
            auto* b = new GlowBar(this);
            b->setHeat(true);
            b->setPlainLabel(true);  // a sensor's own name
            b->setColors({Theme::data(), Theme::data()});
            m_layout->addWidget(b);
            m_bars.push_back(b);
        }
        while (m_bars.size() > m.bars.size()) delete m_bars.takeLast();
        for (int i = 0; i < m.bars.size(); ++i) {
            m_bars[i]->setLabel(m.bars[i].label);
            m_bars[i]->setText(m.bars[i].text);
            m_bars[i]->setValue(m.bars[i].value);
        }
        m_empty = m.fans.isEmpty() && m.bars.isEmpty();
    }
    bool isEmptyBody() const override { return m_empty; }

private:
    QVBoxLayout* m_layout;
    QWidget* m_fanRow;
    QHBoxLayout* m_fans;
    QList<FanCellView*> m_cells;
    QList<GlowBar*> m_bars;
    bool m_empty = true;
};

// ---- Network

class RateColumn : public QWidget {
public:
    RateColumn(const QString& label, const QString& symbol, std::function<QColor()> color, QWidget* parent)
        : QWidget(parent) {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
        v->addWidget(
            new IconText(symbol, label, ViewPaint::font(ViewPaint::TextStyle::caption), std::move(color), this));
        m_value = new ChromeText(
            QString(), ViewPaint::monoDigits(ViewPaint::font(17, QFont::Bold)), [] { return ViewPaint::primary(); },
            this);
        v->addWidget(m_value);
    }
    void set(const QString& rate) { m_value->setText(L(rate)); }

private:
    ChromeText* m_value;
};

class NetworkBody : public PopupBody {
public:
    explicit NetworkBody(QWidget* parent) : PopupBody(parent) {
        auto* v = column(this);
        auto* top = new QWidget(this);
        auto* row = new QHBoxLayout(top);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(18);
        m_down = new RateColumn(
            QStringLiteral("Download"), QStringLiteral("arrow.down.circle.fill"), [] { return Theme::data(); }, top);
        m_up = new RateColumn(
            QStringLiteral("Upload"), QStringLiteral("arrow.up.circle.fill"), [] { return Theme::iconTint(); }, top);
        row->addWidget(m_down);
        row->addStretch(1);
        row->addWidget(m_up);
        v->addWidget(top);
        m_chart = new DualChart(this);
        m_chart->setChartHeight(80);
        m_chart->setNames(L(QStringLiteral("Download")),
                          L(QStringLiteral("Upload")));  // the chart shows names as given
        v->addWidget(m_chart);
        m_ip = new KV(this);
        v->addWidget(m_ip);
        m_latency = new KV(this);
        v->addWidget(m_latency);
        v->addWidget(new PopupDivider(this));
        m_procs = new ProcLines(this);
        v->addWidget(m_procs);
    }
    void refresh(const Store& s) override {
        const Network m = network(s);
        m_down->set(m.down);
        m_up->set(m.up);
        m_chart->setSeries(m.rx, m.tx);
        setLine(m_ip, m.localIP);
        setLine(m_latency, m.latency);
        m_procs->set(m.procs);
    }

private:
    RateColumn* m_down;
    RateColumn* m_up;
    DualChart* m_chart;
    KV* m_ip;
    KV* m_latency;
    ProcLines* m_procs;
};

// ---- Battery

class BatteryBody : public PopupBody {
public:
    explicit BatteryBody(QWidget* parent) : PopupBody(parent) {
        auto* v = column(this);
        m_none = new ChromeText(
            L(QStringLiteral("No battery")), ViewPaint::font(ViewPaint::TextStyle::callout),
            [] { return ViewPaint::secondary(); }, this);
        v->addWidget(m_none);
        m_shapeRow = new QWidget(this);
        auto* row = new QHBoxLayout(m_shapeRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        m_shape = new BatteryShape(0, false, 150, m_shapeRow);
        row->addWidget(m_shape);
        row->addStretch(1);
        v->addWidget(m_shapeRow);
        for (int i = 0; i < 5; ++i) {
            auto* kv = new KV(this);
            v->addWidget(kv);
            m_lines.push_back(kv);
        }
    }
    void refresh(const Store& s) override {
        const Battery m = battery(s);
        m_none->setVisible(!m.present);
        m_shapeRow->setVisible(m.present);
        for (int i = 0; i < m_lines.size(); ++i) {
            const bool shown = i < m.lines.size();
            m_lines[i]->setVisible(shown);
            if (!shown) continue;
            setLine(m_lines[i], m.lines[i]);
        }
        if (m.present) {
            m_shape->setCharging(m.charging);
            m_shape->setPercent(m.fraction);
        }
    }

private:
    ChromeText* m_none;
    QWidget* m_shapeRow;
    BatteryShape* m_shape;
    QList<KV*> m_lines;
};

// ---- Bluetooth

class DeviceRow : public QWidget {
public:
    explicit DeviceRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_name = new ChromeText(
            QString(), ViewPaint::font(ViewPaint::TextStyle::body), [] { return ViewPaint::primary(); }, this);
        m_name->setElide(true);
        m_battery = new ChromeText(
            QString(), ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::body)),
            [] { return ViewPaint::secondary(); }, this);
        m_icon = new IconText(
            QStringLiteral("dot.radiowaves.left.and.right"), QString(), ViewPaint::font(ViewPaint::TextStyle::body),
            [] { return Theme::blue(); }, this);
        row->addWidget(m_icon);
        row->addWidget(m_name, 1);
        row->addWidget(m_battery);
    }
    void set(const BTRow& r) {
        m_name->setText(r.name);  // the device's own name, never translated
        m_battery->setVisible(r.battery.has_value());
        if (r.battery) m_battery->setText(*r.battery);
    }

private:
    IconText* m_icon;
    ChromeText* m_name;
    ChromeText* m_battery;
};

class BluetoothBody : public PopupBody {
public:
    explicit BluetoothBody(QWidget* parent) : PopupBody(parent) {
        m_layout = column(this);
        m_none = new ChromeText(
            L(QStringLiteral("No connected devices")), ViewPaint::font(ViewPaint::TextStyle::callout),
            [] { return ViewPaint::secondary(); }, this);
        m_layout->addWidget(m_none);
    }
    void refresh(const Store& s) override {
        const Bluetooth m = bluetooth(s);
        while (m_rows.size() < m.rows.size()) {
            auto* r = new DeviceRow(this);
            m_layout->addWidget(r);
            m_rows.push_back(r);
        }
        while (m_rows.size() > m.rows.size()) delete m_rows.takeLast();
        for (int i = 0; i < m.rows.size(); ++i) m_rows[i]->set(m.rows[i]);
        m_none->setVisible(m.rows.isEmpty());
    }

private:
    QVBoxLayout* m_layout;
    ChromeText* m_none;
    QList<DeviceRow*> m_rows;
};

// Developer mode's own popup body; it follows the manager, not the store.
class DeveloperBody : public PopupBody {
public:
    explicit DeveloperBody(QWidget* parent) : PopupBody(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new DevPopover(Services::devManager(), this));
    }
    void refresh(const Store&) override {}
};

}  // namespace

// The Power popup's body is power management's own view; it follows the
// manager, not the store.
class PowerBody : public PopupBody {
public:
    explicit PowerBody(QWidget* parent) : PopupBody(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new PowerPopupContent(Services::powerManager(), this));
    }
    void refresh(const Store&) override {}
};

PopupBody* PopupBody::make(Page page, QWidget* parent) {
    switch (page) {
    case Page::cpu:
    case Page::gpu: return new GaugeBody(page, parent);
    case Page::ram:
    case Page::disk: return new DonutBody(page, parent);
    case Page::sensors: return new SensorsBody(parent);
    case Page::network: return new NetworkBody(parent);
    case Page::battery: return new BatteryBody(parent);
    case Page::bluetooth: return new BluetoothBody(parent);
    case Page::power: return new PowerBody(parent);
    case Page::developer: return new DeveloperBody(parent);
    default: return new EmptyBody(parent);
    }
}
