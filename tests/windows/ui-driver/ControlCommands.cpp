// What a person does with a dialog's controls, and what they see there.
#include "tests/windows/ui-driver/Commands.h"
#include "tests/windows/ui-driver/ControlAccess.h"
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <map>

namespace korvane::uidriver {

namespace {

// Used by set-text, set-check and click. post-command skips it on purpose, for controls nobody can
// see.
void mustBePressable(HWND control, const ControlRef& ref) {
    if (const std::string why = whyNotPressable(control); !why.empty())
        throw StepFailure(ref.describe() + " cannot be used: " + why);
}

Action parseSetText(Arguments& arguments, ParseContext& context) {
    const ControlRef ref = takeControlRef(arguments, context);
    const std::string text = arguments.take("the text");
    return [=](Session& session) {
        HWND control = ref.resolve(session);
        mustBePressable(control, ref);
        setControlText(control, text);
        // Reading the text back makes a control that trims or rewrites its input fail here, not in
        // a later check.
        if (const std::string now = controlText(control); now != text)
            throw StepFailure(ref.describe() + " shows " + quoted(now) + " after being given " + quoted(text));
    };
}

Action parseSetCheck(Arguments& arguments, ParseContext& context) {
    const ControlRef ref = takeControlRef(arguments, context);
    const std::string state = arguments.take("checked or unchecked");
    // A wrong word is a script error at load time, before any step runs; indeterminate cannot be
    // set this way.
    if (state != "checked" && state != "unchecked") throw ScriptError("set-check takes checked or unchecked");
    const WPARAM wanted = state == "checked" ? BST_CHECKED : BST_UNCHECKED;
    return [=](Session& session) {
        HWND control = ref.resolve(session);
        mustBePressable(control, ref);
        setCheckState(control, wanted);
        if (checkState(control) != static_cast<LRESULT>(wanted))
            throw StepFailure(ref.describe() + " did not become " + state);
    };
}

// Posted, never sent: a model button's handler runs the whole load before
// it returns.
Action parseClick(Arguments& arguments, ParseContext& context) {
    const ControlRef ref = takeControlRef(arguments, context);
    return [=](Session& session) {
        HWND control = ref.resolve(session);
        mustBePressable(control, ref);
        if (!PostMessageA(control, BM_CLICK, 0, 0))
            throw StepFailure("BM_CLICK could not be posted (error " + std::to_string(GetLastError()) + ")");
    };
}

// BN_CLICKED as the dialog gets it from a button, for buttons nobody can
// see: the control must exist all the same.
Action parsePostCommand(Arguments& arguments, ParseContext& context) {
    const ControlRef ref = takeControlRef(arguments, context);
    // A window reference has no id to put into WM_COMMAND, so it is refused while parsing.
    if (ref.isWindow) throw ScriptError("post-command needs a control id");
    return [=](Session& session) {
        HWND control = ref.resolve(session);
        HWND dialog = session.window(ref.window);
        // wParam holds the id in its low word and BN_CLICKED in its high word, and lParam holds
        // the button's handle, as a real click gives them.
        if (!PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(ref.id, BN_CLICKED), reinterpret_cast<LPARAM>(control)))
            throw StepFailure("WM_COMMAND could not be posted (error " + std::to_string(GetLastError()) + ")");
    };
}

// A key as the keyboard gives it: to the control that has the focus, where
// the program's dialog handling turns Escape into IDCANCEL and Enter into
// the default button.
Action parsePressKey(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a window name");
    context.needWindow(name);
    const std::string key = arguments.take("escape or enter");
    static const std::map<std::string, WPARAM> keys = {{"escape", VK_ESCAPE}, {"enter", VK_RETURN}};
    const auto found = keys.find(key);
    if (found == keys.end()) throw ScriptError("press-key knows escape and enter, not \"" + key + "\"");
    const WPARAM virtualKey = found->second;
    return [=](Session& session) {
        HWND window = session.window(name);
        if (!IsWindow(window)) throw StepFailure("the window \"" + name + "\" is gone");
        if (!IsWindowEnabled(window)) throw StepFailure("the window \"" + name + "\" is disabled");
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        HWND target = window;
        // The focused control is used only when it is this window or lies inside it. Otherwise, or
        // when the thread info cannot be read, the key goes to the window itself.
        if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) && thread.hwndFocus != nullptr &&
            (thread.hwndFocus == window || IsChild(window, thread.hwndFocus)))
            target = thread.hwndFocus;
        const UINT scanCode = MapVirtualKeyA(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC);
        // Repeat count 1 in bits 0 to 15 and the scan code from bit 16 on. For Escape on a usual
        // layout the scan code is 1, giving 0x00010001, and the key-up 0xC0010001.
        const LPARAM down = 1 | static_cast<LPARAM>(scanCode) << 16;
        const LPARAM up = down | static_cast<LPARAM>(3) << 30;  // previous state down, now released
        // Down is posted before up, so the target gets a whole key press; if the first post fails,
        // the second is not tried.
        if (!PostMessageA(target, WM_KEYDOWN, virtualKey, down) || !PostMessageA(target, WM_KEYUP, virtualKey, up))
            throw StepFailure("the key could not be posted (error " + std::to_string(GetLastError()) + ")");
    };
}

std::string textOf(Session& session, const ControlRef& ref) {
    HWND control = ref.resolve(session);
    return ref.isWindow ? titleOf(control) : controlText(control);
}

Action parseExpectText(Arguments& arguments, ParseContext& context) {
    const ControlRef ref = takeControlRef(arguments, context);
    // The word changed selects the second form; otherwise a match mode and the expected text
    // follow.
    const bool changed = arguments.nextIs("changed");
    std::string mode, expected;
    if (changed) {
        mode = arguments.take("changed");
    } else {
        mode = takeMatchMode(arguments, true);
        expected = arguments.take("the text");
    }
    arguments.options({{"timeout", 1}});
    const int timeout = arguments.numberOption("timeout", 0);
    return [=](Session& session) {
        HWND control = ref.resolve(session);
        // Keyed by window handle and control id, with -1 for the window's own title, so each
        // reference keeps its own last read.
        const auto key = std::make_pair(session.window(ref.window), ref.isWindow ? -1 : ref.id);
        const auto before = session.lastTexts.find(key);
        // changed needs a text from an earlier read of the same reference; a missing one is a
        // script error, not a failed step.
        if (changed && before == session.lastTexts.end())
            throw ScriptError("expect-text changed: no earlier step read " + ref.describe());
        const std::string previous = changed ? before->second : "";
        std::string text;
        const bool met = pollUntil(timeout, [&] {
            // text still holds the previous poll's read here, so the message gives the last text
            // seen before the control went away.
            if (!IsWindow(control)) throw StepFailure(ref.describe() + " is gone; its last text was " + quoted(text));
            text = textOf(session, ref);
            return changed ? text != previous : textMatches(mode, text, expected);
        });
        // Stored even when the wait fails, so a later changed check compares against the text last
        // shown.
        session.lastTexts[key] = text;
        if (!met)
            throw StepFailure(ref.describe() + " shows " + quoted(text) +
                              (changed ? ", unchanged" : ", not " + (mode == "exact" ? "" : mode + " ") + quoted(expected)) +
                              (timeout > 0 ? " after " + std::to_string(timeout) + " ms" : ""));
    };
}

Action parseExpectState(Arguments& arguments, ParseContext& context) {
    const ControlRef ref = takeControlRef(arguments, context);
    const std::string state = arguments.take("a state");
    static const std::set<std::string> states = {"visible", "hidden", "enabled", "disabled", "checked", "unchecked"};
    if (states.count(state) == 0)
        throw ScriptError("\"" + state + "\" is not visible, hidden, enabled, disabled, checked or unchecked");
    arguments.options({{"timeout", 1}});
    const int timeout = arguments.numberOption("timeout", 0);
    return [=](Session& session) {
        HWND control = ref.resolve(session);
        const auto holds = [&] {
            if (state == "visible") return IsWindowVisible(control) != FALSE;
            if (state == "hidden") return IsWindowVisible(control) == FALSE;
            if (state == "enabled") return IsWindowEnabled(control) != FALSE;
            if (state == "disabled") return IsWindowEnabled(control) == FALSE;
            const LRESULT check = checkState(control);
            // An indeterminate box satisfies neither checked nor unchecked.
            return state == "checked" ? check == BST_CHECKED : check == BST_UNCHECKED;
        };
        if (pollUntil(timeout, holds)) return;
        std::string detail = ref.describe() + " is not " + state;
        if (timeout > 0) detail += " after " + std::to_string(timeout) + " ms";
        // Only a control reference gets the list of the window's controls.
        if (!ref.isWindow) detail += "; the window's controls:\n" + describeControls(session.window(ref.window));
        throw StepFailure(detail);
    };
}

}  // namespace

const std::vector<Command>& controlCommands() {
    // expect-text is listed twice, once for each usage line; parseExpectText tells the two forms
    // apart by the word changed.
    static const std::vector<Command> commands = {
        {"set-text", "set-text NAME ID|window TEXT", parseSetText},
        {"set-check", "set-check NAME ID checked|unchecked", parseSetCheck},
        {"click", "click NAME ID", parseClick},
        {"post-command", "post-command NAME ID", parsePostCommand},
        {"press-key", "press-key NAME escape|enter", parsePressKey},
        {"expect-text", "expect-text NAME ID|window exact|prefix|contains TEXT [timeout MS]", parseExpectText},
        {"expect-text", "expect-text NAME ID|window changed [timeout MS]", parseExpectText},
        {"expect", "expect NAME ID|window visible|hidden|enabled|disabled|checked|unchecked [timeout MS]",
         parseExpectState},
    };
    return commands;
}

}  // namespace korvane::uidriver
