#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

class Operator;
struct InstallationConfig;
struct LoadStation;
struct ModelButton;
struct StationControls;

// What a press of a model button does, from the progress window to the
// outcome. Runs on the user-interface thread and returns when the load ended.
void pressModelButton(LoadStation& station, const ModelButton& button);

// A press as a main window makes it: the model button with `controlId`, the
// controls as read at the press, and the two values the window keeps between
// its loads. False (nothing done) when no model button has that id.
bool pressModelButtonInWindow(Operator& op, const InstallationConfig& installation, const StationControls& controls,
                              uint32_t& cacheStamp, int& lastLoadedVariant, int controlId);

// Whether the pad is a PCI V4 device: below application version 21 the
// operator says; from 21 on the pad is asked through parameter 13.23 and the
// model suffix "-31", with the operator as the fall-back. Nothing, with
// `errorText` set, when no answer could be had.
std::optional<bool> askWhetherV4(LoadStation& station, const std::string& padAppVersion, std::string& errorText);

}  // namespace korvane
