// The calibration in the form in which the rectifier takes it.
#pragma once

#include "calibration/calibration_record.h"
#include "stereo/recalib/camera_record.h"
#include "stereo/recalib/point.h"

namespace zeltora {

RectifierCalibration ToRectifierCalibration(const CalibrationRecord& record);

// Two cameras without distortion, the auxiliary one 10 mm to the left of the main one.
RectifierCalibration DefaultRectifierCalibration(ImageSize main, ImageSize aux);

}  // namespace zeltora
