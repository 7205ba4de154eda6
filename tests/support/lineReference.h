#pragma once

#include "senvik/core/tuning/whatIfModel.h"

namespace testsupport {

// The line's noise of one channel as the Line view hands it to the what-if: twenty boards of plan
// "touch-14" over the last 24 hours, nineteen at `typical` counts and one at `odd`.
inline WhatIfModel::LineReference line_reference(int channel, double typical, double odd)
{
    WhatIfModel::LineReference line;
    line.channel = channel;
    line.noise.assign(19, typical);
    line.noise.push_back(odd);
    line.plan = "touch-14";
    line.period = "last 24 hours";
    return line;
}

}  // namespace testsupport
