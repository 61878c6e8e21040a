#include "server/web/status_board.h"

#include <utility>

#include "shared/map/map_plan.h"

MapPlan::MapPlan(MapDef map, size_t ownSolids, PropLibrary props, uint8_t revision)
    : revision_(revision), map_(std::move(map)), ownSolids_(ownSolids), props_(std::move(props)) {}

const std::string& MapPlan::svg() const {
    std::call_once(drawn_, [this] {
        svg_ = mapPlanSvg(map_, ownSolids_, props_);
        map_ = MapDef();
        props_ = PropLibrary();
    });
    return svg_;
}

bool StatusBoard::tryPublish(const ServerStatus& status) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    status_ = status;  // copy-assigned: the strings and vectors keep their room
    published_ = true;
    return true;
}

void StatusBoard::publishPlan(std::shared_ptr<const MapPlan> plan) {
    std::shared_ptr<const MapPlan> old;
    {
        std::lock_guard<std::mutex> lock(planMutex_);
        old = std::exchange(plan_, std::move(plan));
    }
    // The old plan, if no reader holds it, is freed here, outside the lock.
}

bool StatusBoard::read(ServerStatus& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!published_) return false;
    out = status_;
    return true;
}

std::shared_ptr<const MapPlan> StatusBoard::plan() const {
    std::lock_guard<std::mutex> lock(planMutex_);
    return plan_;
}
