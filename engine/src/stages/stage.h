// What a stage of a method offers the pipeline (pipeline/enhance.h): whether
// it changes anything for its settings, how far its result reaches, and its
// run on one tile. Each worker thread makes a list of its own, so a stage
// keeps its scratch from tile to tile without sharing it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "pipeline/tiling.h"
#include "prim/image.h"

namespace kl {

// A tile's three float planes; a stage processes their region of interest
// in place.
using TilePlanes = GIMG<float>* const*;

class Stage {
public:
    // The reach of a stage whose result at a pixel depends on the whole tile
    // or on where the tile lies, not only on the pixels near it.
    static constexpr int kWholeTile = -1;

    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    virtual ~Stage() = default;

    // False when the stage leaves the planes as they are for its settings.
    virtual bool active() const = 0;
    // How far, in pixels, a changed input pixel can change the result, at
    // the widest the stage's settings allow; or kWholeTile.
    virtual int reach() const = 0;
    // `at` is where the planes' region of interest lies in the image.
    virtual void run(TilePlanes planes, TileOrigin at) = 0;
};

// Stages run one after another, the inactive ones skipped.
class StageList {
public:
    template <class S, class... Args>
    StageList& add(Args&&... args) {
        stages_.push_back(std::make_unique<S>(std::forward<Args>(args)...));
        return *this;
    }

    // The stages of `more` after these.
    StageList& append(StageList&& more) {
        for (auto& s : more.stages_) stages_.push_back(std::move(s));
        more.stages_.clear();
        return *this;
    }

    bool anyActive() const {
        for (const auto& s : stages_)
            if (s->active()) return true;
        return false;
    }

    // The active stages' reaches add up, since each reads what the one
    // before it wrote; kWholeTile when one of them has no bound.
    int reach() const {
        int sum = 0;
        for (const auto& s : stages_) {
            if (!s->active()) continue;
            if (s->reach() == Stage::kWholeTile) return Stage::kWholeTile;
            sum += s->reach();
        }
        return sum;
    }

    void run(TilePlanes planes, TileOrigin at) {
        for (const auto& s : stages_)
            if (s->active()) s->run(planes, at);
    }

private:
    std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace kl
