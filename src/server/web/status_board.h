#pragma once

// Where the tick leaves what the HTTP endpoint shows: the latest status and the
// plan of the map in play. The tick publishes a few times a second and never
// waits for a reader; readers take copies and never see the server itself.

#include <memory>
#include <mutex>
#include <string>

#include "server/core/server_status.h"
#include "shared/map/map_def.h"
#include "shared/map/prop_library.h"

// The map in play as the page draws it, copied when it was put in play. The
// SVG is drawn once, by the first reader that asks for it, off the tick.
class MapPlan {
  public:
    MapPlan(MapDef map, size_t ownSolids, PropLibrary props, uint8_t revision);
    MapPlan(const MapPlan&) = delete;
    MapPlan& operator=(const MapPlan&) = delete;

    uint8_t revision() const { return revision_; }
    // Safe from any thread.
    const std::string& svg() const;

  private:
    uint8_t revision_;
    mutable std::once_flag drawn_;
    mutable MapDef map_;  // released once drawn
    size_t ownSolids_;
    mutable PropLibrary props_;
    mutable std::string svg_;
};

class StatusBoard {
  public:
    // From the tick: copies status in, unless a reader holds the board at this
    // instant; then false, and nothing waits (the tick tries again later).
    bool tryPublish(const ServerStatus& status);
    // From the tick, when a map is put in play.
    void publishPlan(std::shared_ptr<const MapPlan> plan);

    // A copy of the latest status; false before the first one was published.
    bool read(ServerStatus& out) const;
    // The plan of the map in play; null before the first one.
    std::shared_ptr<const MapPlan> plan() const;

  private:
    mutable std::mutex mutex_;
    ServerStatus status_;
    bool published_ = false;
    mutable std::mutex planMutex_;
    std::shared_ptr<const MapPlan> plan_;
};
