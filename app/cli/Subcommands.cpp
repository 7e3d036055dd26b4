#include "app/cli/CheckCommand.h"
#include "app/cli/CommandLine.h"
#include "app/cli/FetchFileCommand.h"
#include "app/cli/IdentifyCommand.h"
#include "app/cli/LoadCommand.h"
#include "app/cli/PortsCommand.h"

namespace korvane {
namespace {

Subcommand withPortOptions(Subcommand command, std::vector<std::string> options) {
    command.portOptions = std::move(options);
    return command;
}

}  // namespace

// Each subcommand lives in its own file; this list puts them in order and
// names, for all of them in one place, the options that take a COM port.
const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> commands = {
        portsSubcommand(),
        withPortOptions(checkSubcommand(), {"--port"}),
        withPortOptions(identifySubcommand(), {"--port"}),
        fetchFileSubcommand(),
        withPortOptions(loadSubcommand(), {"--port", "--new-port"}),
    };
    return commands;
}

}  // namespace korvane
