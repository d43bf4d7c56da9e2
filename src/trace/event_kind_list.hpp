// Every kind of event that events.jsonl holds (the "kind" of each line), one
// VYX_EVENT_KIND(Constant, "kind") a line; trace/trace_layout.hpp turns the
// list into the constants of vyx::event_kinds and their array kAll. A kind is
// two or more words joined by full stops, each word an ASCII lower-case
// letter followed by ASCII letters and digits, and no two are the same (the
// build checks both).
// Add new kinds here, one per line.

VYX_EVENT_KIND(kScenarioStart, "scenario.start")
VYX_EVENT_KIND(kScenarioEnd, "scenario.end")
VYX_EVENT_KIND(kStepDone, "step.done")
VYX_EVENT_KIND(kStepError, "step.error")
VYX_EVENT_KIND(kStepOptional, "step.optional")
VYX_EVENT_KIND(kStepWhenVisibleSkipped, "step.whenVisible.skipped")
VYX_EVENT_KIND(kStepRepeatIteration, "step.repeat.iteration")

VYX_EVENT_KIND(kObserveSnapshot, "observe.snapshot")
VYX_EVENT_KIND(kObserveSemanticSnapshot, "observe.semanticSnapshot")
VYX_EVENT_KIND(kObserveSemanticExtraction, "observe.snapshot.semanticExtraction")
VYX_EVENT_KIND(kObserveRetry, "observe.retry")

VYX_EVENT_KIND(kAppLaunch, "app.launch")
VYX_EVENT_KIND(kAppStop, "app.stop")
VYX_EVENT_KIND(kAppClearState, "app.clearState")
VYX_EVENT_KIND(kAppInstall, "app.install")
VYX_EVENT_KIND(kAppOpenLink, "app.openLink")

VYX_EVENT_KIND(kUiTap, "ui.tap")
VYX_EVENT_KIND(kUiTapNotFound, "ui.tap.notFound")
VYX_EVENT_KIND(kUiType, "ui.type")
VYX_EVENT_KIND(kUiSwipe, "ui.swipe")
VYX_EVENT_KIND(kUiScroll, "ui.scroll")
VYX_EVENT_KIND(kUiScrollUntilVisible, "ui.scrollUntilVisible")
VYX_EVENT_KIND(kUiPressBack, "ui.pressBack")
VYX_EVENT_KIND(kUiHideKeyboard, "ui.hideKeyboard")
VYX_EVENT_KIND(kUiEraseText, "ui.eraseText")

VYX_EVENT_KIND(kWaitVisible, "wait.visible")
VYX_EVENT_KIND(kWaitNotVisible, "wait.notVisible")
VYX_EVENT_KIND(kWaitAny, "wait.any")
VYX_EVENT_KIND(kAssertVisible, "assert.visible")
VYX_EVENT_KIND(kAssertNotVisible, "assert.notVisible")
VYX_EVENT_KIND(kAssertNoneVisible, "assert.noneVisible")
VYX_EVENT_KIND(kAssertHealthy, "assert.healthy")

VYX_EVENT_KIND(kTraceScreenRecording, "trace.screenRecording")
VYX_EVENT_KIND(kTraceDiscover, "trace.discover")
VYX_EVENT_KIND(kTraceExplore, "trace.explore")
VYX_EVENT_KIND(kTraceExport, "trace.export")
VYX_EVENT_KIND(kTraceExplain, "trace.explain")
// The last event of a log that refused an event for its size.
VYX_EVENT_KIND(kTraceEvents, "trace.events")
// A snapshot left out of the artifacts for its size.
VYX_EVENT_KIND(kTraceSnapshot, "trace.snapshot")

VYX_EVENT_KIND(kRpcRequest, "rpc.request")
VYX_EVENT_KIND(kRpcResponse, "rpc.response")
VYX_EVENT_KIND(kRpcError, "rpc.error")
