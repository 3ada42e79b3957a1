#pragma once
// Every built-in address that reaches beyond this machine, each replaceable by
// an environment variable for deployment and tests. Tests, CI and benchmarks
// point them all at loopback.

#include <QString>
#include <QStringList>

// Echo target of the latency probe, and the DNS text shown in demo mode.
QString probeAddress();  // VORLA_PROBE_ADDRESS
QString relayBase();     // VORLA_RELAY_BASE; empty when unset: there is no built-in relay
QString pushBase();      // VORLA_PUSH_BASE
// The release host's API base, without a path: queries add "/repos/<owner>/<repo>/...".
QString releasesApi();   // VORLA_RELEASES_API
QString releaseOwner();  // owner of the release repository on that host
QString releaseRepo();   // the release repository's name
// Hosts a package may be downloaded from (each also with any sub-domain),
// comma-separated in VORLA_RELEASE_HOSTS.
QStringList releaseHosts();  // VORLA_RELEASE_HOSTS

// The About card's maker and links: the project's own placeholders, shown and
// opened only when the user clicks them.
QString makerName();          // "The Vorla developers"
QString makerSite();          // the maker's web site
QString contactAddress();     // the contact e-mail address
QString productSite();        // the product's web site
QString releaseRepository();  // the release repository on the release host
