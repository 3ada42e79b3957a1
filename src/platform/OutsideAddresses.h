#pragma once
// Every built-in address that reaches beyond this machine, each replaceable by
// an environment variable for deployment and tests. Tests, CI and benchmarks
// point them all at loopback.

#include <QString>

// Echo target of the latency probe, and the DNS text shown in demo mode.
QString probeAddress();      // VORLA_PROBE_ADDRESS
QString relayBase();         // VORLA_RELAY_BASE
QString pushBase();          // VORLA_PUSH_BASE
QString releasesApi();       // VORLA_RELEASES_API

// The About card's maker and links: the project's own placeholders, shown and
// opened only when the user clicks them.
QString makerName();         // "The Vorla developers"
QString makerSite();         // the maker's web site
QString contactAddress();    // the contact e-mail address
QString productSite();       // the product's web site
QString releaseRepository(); // the release repository on the release host
