#pragma once

#include <windows.h>

#include <string>

namespace korvane::uidriver {

// A program busy in one of its own loops still answers sent messages while
// it pumps; one that does not answer within this time is reported.
constexpr UINT kAnswerTimeoutMs = 5000;

// The dialog's control with this id; a failure lists the controls it has.
HWND controlOf(HWND dialog, int id);

// Every child control: id, class, visible or hidden, enabled or disabled, text.
std::string describeControls(HWND dialog);

// The text as the control itself gives it (WM_GETTEXT), which for an edit
// field is what the operator sees.
std::string controlText(HWND control);
void setControlText(HWND control, const std::string& text);

// Whether the window's thread still handles messages (WM_NULL answered in
// time): a program stuck on a lock does not.
bool answersMessages(HWND window);

// BST_CHECKED, BST_UNCHECKED or BST_INDETERMINATE.
LRESULT checkState(HWND control);
void setCheckState(HWND control, WPARAM state);

// Whether a person could press it: the control and its top-level window are
// both visible and enabled. Empty when so, else why not.
std::string whyNotPressable(HWND control);

}  // namespace korvane::uidriver
