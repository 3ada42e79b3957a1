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
