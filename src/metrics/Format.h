#pragma once
// Short texts for sizes, rates, temperatures and durations, shared by every view.
// They are English; views translate them like any other text.

#include <QString>

QString fmtBytes(double bytes);        // binary multiples: "1.5 MB", "Zero KB", "512 bytes"
QString fmtRate(double bytesPerSec);   // decimal multiples, "/s"; negatives show as zero
QString fmtTemp(double celsius);       // "45°C", or "114°F" when "tempUnit" is "F"
QString fmtUptime(double seconds);     // "2 hours, 1 min", "1 day, 0 hours"
QString fmtShort(double seconds);      // "5m", "1h 30m"
QString fmtCountdown(double seconds);  // "05:07", "1:30:00"
QString fmtMinutes(int minutes);       // "Never", "5 min", "1 h 30 m", "3 h"
// A count and its noun, the singular for exactly one: "1 core", "0 cores", "2 items".
QString fmtCount(qint64 n, QStringView one, QStringView many);

// The byte-count formatting behind fmtBytes/fmtRate, with an explicit unit base.
QString formatByteCount(qint64 bytes, int base);
