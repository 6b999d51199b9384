#pragma once
// The image engine: one long-lived corvak-embedder started over the visual
// model folder, turning frame images ({"op":"image","path":…}) and query texts
// ({"op":"text","text":…}) into vectors of one space. Requests go one at a
// time under the image engine handle's lock; the engine holds a heavy slot for
// its whole life and is restarted after a failed request and when the power
// situation has changed for long enough (the brake).
//
//   auto reply = image_engine_request({{"op", "image"}, {"path", frame}});
//   if (reply) if (auto vec = image_engine_vector(*reply)) store(*vec);
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "makine/engine_environment.h"
#include "makine/engines.h"

namespace corvak::makine {

// Sends one request and answers the parsed reply line, whatever it says; none
// when no engine could be had or no reply came (after one restart).
std::optional<nlohmann::json> image_engine_request(nlohmann::json request);

// Whether an engine process is held now (waits for a running request).
bool image_engine_running();

// True when an engine started with `braked` should be restarted with the
// other flag: pressure held 30 s before braking, its absence 3 s before
// releasing. Shared with the text reader.
bool engine_brake_state(bool braked);

// One line of the engine's output (with its "\n") within `seconds` of the
// monotonic clock; on time-out the engine is killed and the wait logged.
std::optional<std::string> read_line_within_limit(EngineProcess& engine, std::uint64_t seconds);

// The exit sequence's request to the holder of a busy handle: quit the engine
// after the reply, start no new one.
void request_image_engine_quit();
// Stops the engine without waiting long: an idle engine is quit at once; a
// busy one (its lock still held after 11 tries 5 ms apart) gets the quit
// request, and with `kill` (the exit) its process is killed too.
void stop_image_engine(bool kill);
bool image_engine_quit_requested();

// What the engine is started with; tests replace them.
using ImageEngineEnvironment = EngineEnvironment;
void set_image_engine_environment(ImageEngineEnvironment environment);
// The corvak-embedder the engine would start now, or none.
std::optional<std::string> image_engine_program();
// Tests only: the engine closed, the default environment, the brake record,
// the quit request and the once-per-run repair mark cleared.
void reset_image_engine_for_tests();

}  // namespace corvak::makine
