/*
 * Gives the view model tests a shared fixture and short ways to write segments as pairs of
 * seconds. SetUp fills the observables directly instead of opening a file, so a derived fixture
 * with its own SetUp has to call this one first. Tests then drive vm and read the outcome from the
 * selection or from the calls recorded by player.
 */
#pragma once

#include "core/FakePlayer.h"
#include "support/MediaTimes.h"
#include "support/TrimViewModelTestAccess.h"
#include "core/TrimViewModel.h"

#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace tessaly::testing {

using Span = std::pair<double, double>;

inline TrimSegment segment(Span span) {
    TrimSegment s;
    s.inPoint = sec(span.first);
    s.outPoint = sec(span.second);
    return s;
}

// A view model with a 10 s file open in a fake player and no undo history.
class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        writable(vm.playback.player).set(player);
        writable(vm.source.duration).set(sec(10));
        TrimSelection initial;
        // The selection carries its own copy of the duration, which has to agree with the 10 s set
        // on the source.
        initial.videoDuration = sec(10);
        writable(vm.editing.selection).set(initial);
    }

    void setSegments(const std::vector<Span>& spans) {
        // Starts from the current selection so that the duration and other fields survive; just
        // the segments are replaced.
        TrimSelection s = vm.editing.selection();
        s.segments.clear();
        for (const auto& span : spans) s.segments.push_back(segment(span));
        writable(vm.editing.selection).set(s);
    }

    std::vector<Span> spans() const {
        std::vector<Span> result;
        for (const auto& s : vm.editing.selection().segments) result.emplace_back(s.inPoint.seconds(), s.outPoint.seconds());
        return result;
    }

    std::vector<QUuid> ids() const {
        std::vector<QUuid> result;
        for (const auto& s : vm.editing.selection().segments) result.push_back(s.id);
        return result;
    }

    // Steps that Undo can take.
    int undoSteps() const { return vm.editing.undoManager.stack().index(); }

    TrimViewModel vm;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
};

}  // namespace tessaly::testing
