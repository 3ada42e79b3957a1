#pragma once
// The Settings page's "Software update" card and the details of one release.
// Both are rebuilt from the Updater whenever it changes; they act only
// through its operations and its three switches.
//
// Release notes come from the network and are shown as untrusted text:
// Markdown without HTML, no image is ever loaded, and a link opens only when
// it is http or https.

#include "ui/GlassCard.h"
#include "updater/Release.h"

#include <QTextBrowser>
#include <QWidget>

class Updater;

class ReleaseDetails : public QWidget {
    Q_OBJECT
public:
    ReleaseDetails(const Release& release, bool showNotes, QWidget* parent = nullptr);

    // "Version", "Title", "Released", "Package" rows as key → value.
    static QList<QPair<QString, QString>> rows(const Release& release);
    // The abbreviated date of "published_at", empty when it is not an internet date and time.
    static QString releasedText(const QString& publishedAt);
};

// The notes' view: nothing it shows can reach the network or the disk.
class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReleaseNotesView(const QString& markdown, QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    // http and https only.
    static bool mayOpen(const QUrl& url);
signals:
    void linkOpened(const QUrl& url);
};

class UpdateCard : public GlassCard {
    Q_OBJECT
public:
    explicit UpdateCard(Updater& updater, QWidget* parent = nullptr);

    // "Build 12 · checked 5 minutes ago", in English.
    static QString buildLine(const QString& build, const std::optional<QDateTime>& lastChecked, const QDateTime& now);
    // "5 minutes ago", "yesterday", ...
    static QString relativeTime(const QDateTime& then, const QDateTime& now);
    // "Download & install (1.2 MB)" or "No package attached".
    static QString installTitle(const Release& release);

private:
    void rebuild();

    Updater& m_u;
    QWidget* m_inner = nullptr;
};
