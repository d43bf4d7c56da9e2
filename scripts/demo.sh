#!/usr/bin/env bash
# Builds vyx (Release, no sanitizers, into build/release) and runs the demo
# app's scenario (examples/demo) end to end against the fake Android device
# of tests/fakes, printing the run's JSON summary. The trace is left in
# traces/demo: trace.json, events.jsonl and artifacts/ (snapshots,
# screenshots, UI trees and the screen recording), with the run's HTML
# report (report.html) and JUnit XML (junit.xml) beside them. A run that
# fails before it writes a trace leaves no report or JUnit file at all.
#
# Usage: scripts/demo.sh [scenario.json]
# With a scenario file (for example one drafted from traces/demo by
# `vyx discover`) that scenario runs instead of the demo's own, on a fresh
# copy of the same fake device.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYX_SANITIZE=OFF >/dev/null
cmake --build build/release --target vyx >/dev/null

# The fake device keeps its state (current screen, files on the device) in
# its fixture directory, so it runs on a copy.
device=$(mktemp -d)
trap 'rm -rf "$device"' EXIT
cp -R examples/demo/device/. "$device"/

# The report and JUnit file are made only from the trace this run writes. A
# run that fails before it starts its trace (a mistyped scenario path, say)
# leaves the previous run's trace in place, and a report of that one would
# show its pass: so the old report and JUnit file go first, and the old
# manifest is held open during the run, which keeps a new manifest from
# taking its inode; a manifest that is not that same file is this run's.
trace=traces/demo
rm -f "$trace/report.html" "$trace/junit.xml"
previous=/dev/null
if [[ -f $trace/trace.json && -r $trace/trace.json ]]; then previous=$trace/trace.json; fi

status=0
written=0
{
  VYX_FAKE_ANDROID_DIR="$device" ./build/release/vyx run "$@" --config examples/demo/.vyx/config.json \
    --adb tests/fakes/adb --trace-dir "$trace" --json || status=$?
  if [[ -f $trace/trace.json && ! $trace/trace.json -ef /dev/fd/3 ]]; then written=1; fi
} 3<"$previous"

if [[ $written == 1 ]]; then
  # The report is written for a failed run too; a report that cannot be
  # written only adds its own error line.
  ./build/release/vyx report "$trace" --out "$trace/report.html" --junit "$trace/junit.xml" >&2 || true
  echo "trace: $trace (trace.json, events.jsonl, artifacts/, report.html, junit.xml)" >&2
else
  echo "no trace written by this run: no report made" >&2
fi
exit "$status"
