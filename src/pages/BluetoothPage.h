#pragma once
// The Bluetooth page: one card per known device with its kind's symbol, its
// name, kind and connection, and its battery level when it reports one. The
// cards are made again only when the list of device ids changes.

#include "ui/PageView.h"

#include <QList>
#include <QStringList>

class ChromeText;
class GlassCard;
class QGraphicsOpacityEffect;
class Ring;

class BluetoothPage : public PageView {
    Q_OBJECT
public:
    explicit BluetoothPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;

    struct Card {
        GlassCard* card;
        QWidget* badge;
        ChromeText* name;
        ChromeText* detail;
        Ring* battery;
        QGraphicsOpacityEffect* fade;
    };
    const QList<Card>& cards() const { return m_cards; }

private:
    GlassCard* m_empty;
    QWidget* m_gridHost;
    QStringList m_keys;
    QList<Card> m_cards;
};
