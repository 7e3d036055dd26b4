// Finding top-level windows, waiting for them to come and go, answering
// message boxes, and the messages a person sends through the title bar.
#include "tests/windows/ui-driver/Commands.h"
#include "tests/windows/ui-driver/ControlAccess.h"
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <cstdio>
#include <optional>

namespace korvane::uidriver {

namespace {

// The title that answer-message matches exactly when it gets no caption option.
constexpr char kMessageBoxCaption[] = "KorvaneFieldLoader";
// The class name that Windows gives to dialog boxes, message boxes among them.
constexpr char kDialogClass[] = "#32770";
constexpr int kMessageBoxTextId = 0xFFFF;  // the message box's text static

// The "where" part of a query: a control id, a match mode and the text that control must show.
struct TextCondition {
    int id = 0;
    std::string mode;
    std::string text;
};

// A visible top-level window by its title, and optionally its class, its
// program and the text of one of its controls.
struct WindowQuery {
    std::string mode;
    std::string title;
    std::optional<std::string> className;
    std::optional<std::string> process;
    std::optional<TextCondition> where;

    // Puts the query into words for failure messages. Any title mode other than exact is described
    // as a prefix.
    std::string describe() const {
        std::string text = (mode == "exact" ? "titled " : "with a title starting ") + quoted(title);
        if (className) text += " of class " + quoted(*className);
        if (process) text += " of program \"" + *process + "\"";
        if (where)
            text += " whose control " + std::to_string(where->id) + " text is " +
                    (where->mode == "exact" ? "" : where->mode + " ") + quoted(where->text);
        return text;
    }
};

// Reads the class, process and where options, which the caller must already have declared through
// arguments.options. A program name goes to context.needProcess at parse time.
WindowQuery readQuery(Arguments& arguments, const ParseContext& context, std::string mode, std::string title) {
    WindowQuery query;
    query.mode = std::move(mode);
    query.title = std::move(title);
    query.className = arguments.option("class");
    query.process = arguments.option("process");
    if (query.process) context.needProcess(*query.process);
    if (arguments.has("where")) {
        TextCondition where;
        // where takes three values in order: a control id that must parse as a number, a mode and
        // a text.
        const std::optional<long> id = parseNumber(*arguments.option("where", 0));
        if (!id) throw ScriptError("where: \"" + *arguments.option("where", 0) + "\" is not a control id");
        where.id = static_cast<int>(*id);
        where.mode = *arguments.option("where", 1);
        if (where.mode != "exact" && where.mode != "prefix" && where.mode != "contains")
            throw ScriptError("where: \"" + where.mode + "\" is not exact, prefix or contains");
        where.text = *arguments.option("where", 2);
        query.where = where;
    }
    return query;
}

// Gives 0 when the name is not a key of session.processes.
DWORD processIdOf(const Session& session, const std::string& name) {
    const auto found = session.processes.find(name);
    return found == session.processes.end() ? 0 : found->second.dwProcessId;
}

// The topmost window that answers the query; `seen` collects what the
// control of a "where" said in windows that matched otherwise.
std::optional<HWND> findWindow(Session& session, const WindowQuery& query, std::string* seen = nullptr) {
    // The list comes topmost first, so the first window that passes every check is the topmost
    // match.
    for (const TopLevelWindow& window : topLevelWindows()) {
        if (!window.visible || !textMatches(query.mode, window.title, query.title)) continue;
        if (query.className && window.className != *query.className) continue;
        if (query.process && window.processId != processIdOf(session, *query.process)) continue;
        if (query.where) {
            HWND control = GetDlgItem(window.handle, query.where->id);
            if (control == nullptr) continue;
            std::string text;
            try {
                text = controlText(control);
            } catch (const StepFailure&) {
                // A control whose text cannot be read counts as a mismatch in this poll only.
                continue;  // busy just now: the next poll asks again
            }
            // Each read is stored per window and control, so that a later "changed" check has a
            // value to compare with.
            session.lastTexts[{window.handle, query.where->id}] = text;
            if (!textMatches(query.where->mode, text, query.where->text)) {
                // Only the latest mismatching text is kept, for the timeout message.
                if (seen != nullptr) *seen = quoted(text);
                continue;
            }
        }
        return window.handle;
    }
    return std::nullopt;
}

// Parsing happens now, and the returned action runs later. context.windows records the name so
// that later steps using it pass parsing.
Action parseWaitWindow(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a name for the window");
    std::string mode = takeMatchMode(arguments, false);
    std::string title = arguments.take("a title");
    arguments.options({{"class", 1}, {"process", 1}, {"where", 3}, {"timeout", 1}});
    const WindowQuery query = readQuery(arguments, context, std::move(mode), std::move(title));
    const int timeout = arguments.numberOption("timeout", kDefaultTimeoutMs);
    context.windows.insert(name);
    return [=](Session& session) {
        std::optional<HWND> found;
        std::string seen;
        // found holds the handle from the poll that succeeded; seen is reported only if every poll
        // fails.
        if (!pollUntil(timeout, [&] { return (found = findWindow(session, query, &seen)).has_value(); }))
            throw StepFailure("no visible window " + query.describe() + " within " + std::to_string(timeout) + " ms" +
                              (seen.empty() ? "" : "; the control said " + seen));
        // Waiting again under a name that is already taken replaces the earlier handle.
        session.windows[name] = *found;
    };
}

Action parseWaitGone(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a window name");
    context.needWindow(name);
    arguments.options({{"timeout", 1}});
    const int timeout = arguments.numberOption("timeout", kDefaultTimeoutMs);
    return [=](Session& session) {
        // The handle is the one stored by wait-window; the step succeeds once IsWindow no longer
        // reports it.
        HWND window = session.window(name);
        if (!pollUntil(timeout, [&] { return !IsWindow(window); }))
            throw StepFailure("the window \"" + name + "\" " + quoted(titleOf(window)) + " is still there after " +
                              std::to_string(timeout) + " ms" + (IsWindowVisible(window) ? "" : " (hidden)"));
    };
}

Action parseExpectNoWindow(Arguments& arguments, ParseContext& context) {
    std::string mode = takeMatchMode(arguments, false);
    std::string title = arguments.take("a title");
    arguments.options({{"class", 1}, {"process", 1}});
    const WindowQuery query = readQuery(arguments, context, std::move(mode), std::move(title));
    // This takes a single look with no polling and no timeout: it fails if a matching visible
    // window exists right now.
    return [=](Session& session) {
        if (findWindow(session, query)) throw StepFailure("there is a visible window " + query.describe());
    };
}

// The message box's buttons that a person can see.
std::vector<int> visibleButtons(HWND box) {
    // Walks the box's direct children and keeps the ids of visible controls of class Button.
    std::vector<int> ids;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child) && classNameOf(child) == "Button") ids.push_back(GetDlgCtrlID(child));
    return ids;
}

// The leading mode word is optional and defaults to exact, so `answer-message "Saved"` and
// `answer-message prefix "Saved"` both parse.
Action parseAnswerMessage(Arguments& arguments, ParseContext& context) {
    const std::string mode =
        arguments.nextIs("exact") || arguments.nextIs("prefix") || arguments.nextIs("contains") ? arguments.take("") : "exact";
    // Both the expected text and the box's text go through normaliseLineEnds, so CRLF in the box
    // and LF in the script compare equal.
    const std::string expected = normaliseLineEnds(arguments.take("the message's text"));
    arguments.options({{"caption", 1}, {"process", 1}, {"timeout", 1}});
    WindowQuery query;
    query.mode = "exact";
    query.title = arguments.option("caption").value_or(kMessageBoxCaption);
    query.className = kDialogClass;
    query.process = arguments.option("process");
    if (query.process) context.needProcess(*query.process);
    const int timeout = arguments.numberOption("timeout", kDefaultTimeoutMs);
    return [=](Session& session) {
        std::optional<HWND> box;
        if (!pollUntil(timeout, [&] { return (box = findWindow(session, query)).has_value(); }))
            throw StepFailure("no message box " + query.describe() + " within " + std::to_string(timeout) +
                              " ms (expected " + quoted(expected) + ")");
        const std::string text = normaliseLineEnds(controlText(controlOf(*box, kMessageBoxTextId)));
        if (!textMatches(mode, text, expected))
            throw StepFailure("the message box says " + quoted(text) + ", not " +
                              (mode == "exact" ? "" : mode + " ") + quoted(expected));
        const std::vector<int> buttons = visibleButtons(*box);
        // A box is answered only when its single visible button is OK; a box with other buttons
        // fails the step and nothing is pressed.
        if (buttons != std::vector<int>{IDOK}) {
            std::string ids;
            for (int id : buttons) {
                ids += ' ';
                ids += std::to_string(id);
            }
            throw StepFailure("the message box " + quoted(text) + " has the buttons" + (ids.empty() ? " (none)" : ids) +
                              ", not OK alone");
        }
        HWND ok = controlOf(*box, IDOK);
        if (const std::string why = whyNotPressable(ok); !why.empty())
            throw StepFailure("the message box's OK cannot be pressed: " + why);
        // Posted rather than sent, so a busy target cannot block the driver; the wait below
        // confirms that the box went away.
        PostMessageA(ok, BM_CLICK, 0, 0);
        HWND answered = *box;
        // The same timeout applies a second time, so this step can take up to twice that value.
        if (!pollUntil(timeout, [&] { return !IsWindow(answered); }))
            throw StepFailure("the message box " + quoted(text) + " stayed after OK");
    };
}

// Posting only queues WM_CLOSE; whether the window really closes can be checked by a later
// wait-gone.
Action parsePostClose(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a window name");
    context.needWindow(name);
    return [=](Session& session) {
        if (!PostMessageA(session.window(name), WM_CLOSE, 0, 0))
            throw StepFailure("WM_CLOSE could not be posted (error " + std::to_string(GetLastError()) + ")");
    };
}

Action parsePostSysCommand(Arguments& arguments, ParseContext& context) {
    const std::string name = arguments.take("a window name");
    context.needWindow(name);
    // The number is posted as the WPARAM just as given, with no check of which command it is.
    const int command = arguments.takeNumber("a system command");
    return [=](Session& session) {
        if (!PostMessageA(session.window(name), WM_SYSCOMMAND, static_cast<WPARAM>(command), 0))
            throw StepFailure("WM_SYSCOMMAND could not be posted (error " + std::to_string(GetLastError()) + ")");
    };
}

}  // namespace

// Built once on the first call. Each entry pairs a command word with its usage line and its
// parser.
const std::vector<Command>& windowCommands() {
    static const std::vector<Command> commands = {
        {"wait-window",
         "wait-window NAME exact|prefix TITLE [class CLASS] [process PROGRAM] [where ID exact|prefix|contains TEXT] "
         "[timeout MS]",
         parseWaitWindow},
        {"wait-gone", "wait-gone NAME [timeout MS]", parseWaitGone},
        {"expect-no-window", "expect-no-window exact|prefix TITLE [class CLASS] [process PROGRAM]", parseExpectNoWindow},
        {"answer-message", "answer-message [exact|prefix|contains] TEXT [caption CAPTION] [process PROGRAM] [timeout MS]",
         parseAnswerMessage},
        {"post-close", "post-close NAME", parsePostClose},
        {"post-syscommand", "post-syscommand NAME COMMAND", parsePostSysCommand},
    };
    return commands;
}

}  // namespace korvane::uidriver
