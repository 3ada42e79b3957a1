#pragma once
// The thirteen pages, in sidebar order. A page's identifier is its English title.

#include "metrics/Types.h"

#include <QString>
#include <array>
#include <optional>

enum class Page {
    dashboard,
    cpu,
    gpu,
    ram,
    disk,
    sensors,
    network,
    battery,
    power,
    developer,
    bluetooth,
    remote,
    settings
};

inline constexpr std::array<Page, 13> allPages = {
    Page::dashboard, Page::cpu,   Page::gpu,       Page::ram,       Page::disk,   Page::sensors, Page::network,
    Page::battery,   Page::power, Page::developer, Page::bluetooth, Page::remote, Page::settings};

QString pageTitle(Page p);                                // "CPU"; also the page's id
std::optional<Page> pageFromTitle(const QString& title);  // exact, case-sensitive
QString pageIcon(Page p);                                 // system symbol name
bool pageHasModule(Page p);                               // can have a status item
bool pageDefaultOn(Page p);                               // status item on when never stored
QString pageModuleKey(Page p);                            // its switch: "mod.cpu"
Need pageNeed(Page p);
Need pageNeed(std::optional<Page> p);  // absent page counts as the Dashboard

// "13%": the fraction as a whole percentage, halves away from zero, no clamping.
QString pctText(double fraction);
