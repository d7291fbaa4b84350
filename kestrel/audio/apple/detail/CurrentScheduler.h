#pragma once

#include <memory>

namespace ks {
class Scheduler;
} // namespace ks

namespace ks::audio {

// The scheduler of the current application's engine, or none. Main thread only.
std::weak_ptr<Scheduler> currentScheduler();

} // namespace ks::audio
