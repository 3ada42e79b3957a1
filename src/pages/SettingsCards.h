#pragma once
// The cards of the Settings page that choose how the interface looks, speaks
// and works (language, theme, performance) and the About card. Each control
// is bound to its service or setting: a choice applies and is saved at once.

#include "ui/GlassCard.h"

#include <QUrl>

class CaptionText;
class Defaults;
class LinkRow;
class Picker;

// "Language": English or Bahasa Melayu (both shown as written in every
// language). Choosing sets Lang::code; the window then rebuilds its content.
class LanguageCard : public GlassCard {
    Q_OBJECT
public:
    explicit LanguageCard(QWidget* parent = nullptr);
    Picker* picker() const { return m_picker; }

private:
    Picker* m_picker;
};

// "Theme": the look (gradient, flat) and the appearance (auto, light, dark).
class LookCard : public GlassCard {
    Q_OBJECT
public:
    explicit LookCard(QWidget* parent = nullptr);
    Picker* lookPicker() const { return m_look; }
    Picker* appearancePicker() const { return m_appearance; }

private:
    Picker* m_look;
    Picker* m_appearance;
};

// "Performance": when saver mode applies ("perf.reduce"), and what it does
// now; the caption follows saver mode as it turns on and off.
class PerformanceCard : public GlassCard {
    Q_OBJECT
public:
    explicit PerformanceCard(Defaults& settings, QWidget* parent = nullptr);
    Picker* picker() const { return m_picker; }
    QString caption() const;  // as shown
    // The English caption for a state of saver mode.
    static QString captionFor(bool lite);

private:
    Picker* m_picker;
    CaptionText* m_caption;
};

// "About": icon, name, version and build, description, maker and links.
class AboutCard : public GlassCard {
    Q_OBJECT
public:
    explicit AboutCard(QWidget* parent = nullptr);

    // "Version 1.4.2 (build 57)" in the interface language.
    static QString versionLine(const QString& version, const QString& build);
    // The product's web site.
    static QUrl site();

    struct Link {
        QString symbol, title;
        QUrl destination;
        QString text;  // shown verbatim
    };
    static QList<Link> links();
    QList<LinkRow*> linkRows() const { return m_links; }

private:
    QList<LinkRow*> m_links;
};
