// qv-maptool: checks map files and built-in maps, and draws their plans.
#include <iostream>
#include <string>
#include <vector>

#include "maptool/map_check.h"
#include "maptool/map_svg.h"
#include "maptool/tool_map.h"

namespace {

const char* const kUsage =
    "usage: qv-maptool check [--props DIR] FILE_OR_NAME...\n"
    "       qv-maptool svg [--props DIR] FILE_OR_NAME > plan.svg\n"
    "  check  loads each map (a map file, or a built-in name) and prints its counts,\n"
    "         its load error, or warnings about its spawns, props and size\n"
    "  svg    prints a top-down plan of one map as SVG\n"
    "  --props DIR  the prop collision folder (default: assets/props)\n";

int usage() {
    std::cerr << kUsage;
    return 1;
}

struct Arguments {
    std::string props;
    std::vector<std::string> maps;
};

// Splits what follows the command into --props and the maps; false on a bad option.
bool parseArguments(int argc, char** argv, Arguments& out) {
    out.props = defaultPropsFolder();
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--props") {
            if (i + 1 >= argc) return false;
            out.props = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else {
            out.maps.push_back(arg);
        }
    }
    return true;
}

int check(const Arguments& args, const PropLibrary& props) {
    int status = 0;
    for (const std::string& name : args.maps) {
        ToolMap map;
        std::string error;
        if (!loadToolMap(name, props, map, error)) {
            std::cout << "error: " << error << "\n";
            status = 1;
            continue;
        }
        std::cout << mapSummary(map) << "\n";
        for (const std::string& line : mapWarnings(map, props)) std::cout << line << "\n";
    }
    return status;
}

int svg(const Arguments& args, const PropLibrary& props) {
    if (args.maps.size() != 1) return usage();
    ToolMap map;
    std::string error;
    if (!loadToolMap(args.maps[0], props, map, error)) {
        std::cerr << "error: " << error << "\n";
        return 1;
    }
    std::cout << mapSvg(map, props);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command != "check" && command != "svg") return usage();
    Arguments args;
    if (!parseArguments(argc, argv, args) || args.maps.empty()) return usage();
    PropLibrary props;
    props.load(args.props);
    return command == "check" ? check(args, props) : svg(args, props);
}
