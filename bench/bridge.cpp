// The native side of the script bridges: a script message through JsbBridge to its receiver,
// a named event through JsbBridgeWrapper, and a class method called by name through the runtime,
// each beside the plain call it stands for.
#include "bench/RatioReporter.h"
#include "kestrel/bindings/manual/JsbBridge.h"
#include "kestrel/bindings/manual/JsbBridgeWrapper.h"
#include "platform-shims/objc-runtime/Runtime.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Total of the string sizes seen by the receiver and the listener. main reads it, so the work of
// those callbacks has a use.
int64_t gSink = 0;

// The same body runs on both sides of the script message pair. With the strings used below, each
// message adds 16 + 10 = 26.
void receiver(const std::string& name, const std::string& arg) {
    gSink += static_cast<int64_t>(name.size() + arg.size());
}

template <bool OURS>
void BM_ScriptMessage(benchmark::State& state) {
    const std::string name = "iosRewardVideoAd";
    const std::string arg = "customData";
    JsbBridge* jb = JsbBridge::sharedInstance();
    jb->setCallback(receiver);
    // Holds the same receiver as the bridge, so the two timings differ only in the way the call
    // gets there.
    const JsbBridge::ICallback direct = receiver;
    for (auto _ : state) {
        if constexpr (OURS) {
            benchmark::DoNotOptimize(jb->callByScript(name, arg));
        } else {
            direct(name, arg); // the floor: one call through std::function
        }
    }
    // The bridge is a shared instance that outlives this function, so the receiver is taken off
    // again.
    jb->setCallback(nullptr);
}
BENCHMARK_TEMPLATE(BM_ScriptMessage, false)->Name("script_message/floor");
BENCHMARK_TEMPLATE(BM_ScriptMessage, true)->Name("script_message/ours");

template <bool OURS>
void BM_NamedEvent(benchmark::State& state) {
    JsbBridgeWrapper* wrapper = JsbBridgeWrapper::sharedInstance();
    // The wrapper is shared and the library may enter this function several times while it settles
    // the iteration count, so each entry starts from an empty set of listeners.
    wrapper->removeAllListeners();
    auto listener = std::make_shared<JsbBridgeWrapper::OnScriptEventListener>(
        [](const std::string& arg) { gSink += static_cast<int64_t>(arg.size()); });
    // Eight other names are registered first, so finding "login" means picking one event out of
    // nine. All nine share one listener object, which the floor calls directly.
    for (const char* other : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        wrapper->addScriptEventListener(other, listener);
    }
    wrapper->addScriptEventListener("login", listener);
    const std::string arg = "payload";
    for (auto _ : state) {
        if constexpr (OURS) {
            wrapper->triggerEvent("login", arg);
        } else {
            (*listener)(arg);
        }
    }
    wrapper->removeAllListeners();
}
BENCHMARK_TEMPLATE(BM_NamedEvent, false)->Name("named_event/floor");
BENCHMARK_TEMPLATE(BM_NamedEvent, true)->Name("named_event/ours");

template <bool OURS>
void BM_StaticCall(benchmark::State& state) {
    objc::Class* cls = objc::registerClass("KSBenchCalc");
    // The type string reads: int result, target, selector, two ints. Target and selector take
    // argument indexes 0 and 1, so the two numbers are at 2 and 3 here and in the setArgument
    // calls below.
    cls->addClassMethod("add:to:", "i@:ii", [](objc::Invocation& inv) {
        inv.setReturnValue<int32_t>(inv.getArgument<int32_t>(2) + inv.getArgument<int32_t>(3));
    });
    const std::function<int32_t(int32_t, int32_t)> direct = [](int32_t a, int32_t b) {
        return a + b;
    };
    // Changes on every pass, so neither side adds the same two constants each time.
    int32_t i = 0;
    for (auto _ : state) {
        if constexpr (OURS) {
            // What callStaticMethod does natively: look up, build the invocation, call, read.
            objc::Class* found = objc::classFromString("KSBenchCalc");
            objc::SEL selector = objc::selectorFromString("add:to:");
            auto invocation = objc::Invocation::invocationWithMethodSignature(
                found->classMethodSignatureForSelector(selector));
            // Target, selector and both arguments have to be in place before invoke, and the
            // result is read only after it.
            invocation->setTarget(found);
            invocation->setSelector(selector);
            invocation->setArgument<int32_t>(2, i);
            invocation->setArgument<int32_t>(3, 1);
            invocation->invoke();
            benchmark::DoNotOptimize(invocation->getReturnValue<int32_t>());
        } else {
            benchmark::DoNotOptimize(direct(i, 1));
        }
        ++i;
    }
}
BENCHMARK_TEMPLATE(BM_StaticCall, false)->Name("static_call/floor");
BENCHMARK_TEMPLATE(BM_StaticCall, true)->Name("static_call/ours");

} // namespace

int main(int argc, char** argv) {
    const int status = ks::bench::runWithRatios(argc, argv);
    // The callbacks only add sizes to a sum that starts at zero, so the status of the run is what
    // normally comes back. The comparison is there to make the sum needed.
    return gSink == -1 ? 1 : status;
}
