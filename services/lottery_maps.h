// The tenant's number-to-zodiac table: fetched from "lottery_maps.php",
// installed as the active zodiac map of risk_maps, answered from memory for
// MAPS_CACHE_TTL_SEC seconds after a load, mirrored in the local store, and
// replaced by the mirror (or left as it is) when the server gives nothing
// usable. Callers always receive a map.
//
// The cache is emptied at every session start and end, and a load that
// outlived its session installs nothing. Loads may run on any thread at
// once; each installs its map, revision and time together, and the one that
// finishes last decides.
#pragma once

#include "services/risk_maps.h"

#include <QString>
#include <functional>

namespace lottery_maps {

inline constexpr int MAPS_CACHE_TTL_SEC = 300;
// A GUI-thread reader starts at most one background reload per this many
// seconds, so a table repaint does not fire a request per cell.
inline constexpr int BACKGROUND_RELOAD_GAP_SEC = 10;

// The tenant's map (a copy, the caller's to change). Without force it is
// answered from memory while fresh; otherwise the server is asked, then the
// mirror, then the active map is kept. Server errors (ApiError) are caught;
// "未登录，请先登录" of a missing session reaches the caller. Blocks on the
// network: call it from a background task.
risk_maps::ZodiacMap load_lottery_maps(bool force = false);

// Forgets the held map and makes the built-in map active again; the next
// load goes to the server.
void invalidate_lottery_maps_cache();
// The revision of the map held now ("" before a load and after the cache was dropped).
QString get_lottery_maps_revision();

// The sign of number 01 after a load with the same force ("" when none).
QString special_zodiac_for_01(bool force = false);

// True when nothing was loaded or the load is more than 300 s old.
bool _cache_is_stale();

// For readers that must not wait (the draw screens' cells on the GUI
// thread): on the GUI thread the active map is answered at once and, when
// the held map is not fresh, one background reload is started; on any other
// thread this is load_lottery_maps(). While the map is fresh both give the
// same answer.
risk_maps::ZodiacMap map_without_waiting();

// ---- test seams ----

// Seconds of a monotonic clock; an empty function restores steady_clock.
void set_clock_for_tests(std::function<double()> clock);
// Waits until no background reload runs; false on time-out.
bool wait_for_background_reload(int timeout_ms);
// Empty cache, built-in map, no reload gap pending.
void reset_for_tests();

}  // namespace lottery_maps
