#!/usr/bin/env bash
# The end-to-end cases that matter on a desktop's PipeWire, run against private headless
# PipeWire daemons (a runtime folder of their own each, no session manager, the dummy driver
# node of Debian's pipewire.conf), with the test program and every peer under pw-jack:
# the port list, monitor and thru of a 10,000-message burst, 1 MiB by Syx Send byte for
# byte, the window's Syx Send of a file and a record's replay, the server killed during a
# send and back, a server that starts after the program.
#   bash tests/pipewire/pipewire_e2e.sh [BUILD-DIR]      (default build/default)
# Skipped, with a line that says why, only where PipeWire cannot be installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}

if ! command -v pipewire >/dev/null || ! command -v pw-jack >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if ! { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
           pipewire pipewire-jack >/dev/null 2>&1; } || ! command -v pw-jack >/dev/null; then
    echo "pipewire e2e: SKIPPED: the packages pipewire and pipewire-jack cannot be installed here"
    exit 0
  fi
fi

cases=(
  JackE2E.ListPortsPrintsTheInputAndOutputPortNames
  JackE2E.OneClientWithPortsInAndOutConnectedToTheOpenedDevices
  JackE2E.ABurstOfTenThousandMessagesComesOutOfThruCompleteAndInOrder
  JackE2E.SyxSendOfAMegabyteDumpAndOfAThreeDumpFileArriveWholeAndFinishedOnlyThen
  JackE2E.ServerKilledDuringASyxSendIsReportedAtOnceAndTheReturnOpensThePortsAgain
  RecordsE2e.TheWindowReplaysARecordOnItsChannelsAndOnAnother
  SysexE2e.ThreeLoadedDumpsReachJackMidiDumpWholeAndInOrder
  ServerTroubleE2E.APeerThatLeavesDuringASyxSendGetsNotFinishedWithWhatReachedIt
  ServerTroubleE2E.AServerStartedAfterTheProgramIsTakenAndItsPortsListed
  ServerTroubleE2E.AServerKilledDuringASyxSendEndsItOnEachBackend
)
# Each case in a process of its own, as ctest runs them.
failed=()
for c in "${cases[@]}"; do
  if ORNAVEK_E2E_SERVER=pipewire timeout 300 pw-jack "$build/tests/test_e2e" --gtest_filter="$c" \
       --gtest_brief=1 >"/tmp/ornavek-pipewire-$c.log" 2>&1; then
    echo "pipewire e2e: passed $c"
  else
    echo "pipewire e2e: FAILED $c (log: /tmp/ornavek-pipewire-$c.log)"
    tail -20 "/tmp/ornavek-pipewire-$c.log"
    failed+=("$c")
  fi
done
[ ${#failed[@]} -eq 0 ]
