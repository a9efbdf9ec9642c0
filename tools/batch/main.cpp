// zelvo-batch: our counterpart of the DOS command interpreter for the batch file of image
// preparation, called as the interpreter is: zelvo-batch [/E:n] /C FILE [ARGUMENT...]
//
// /E:n (the interpreter's environment size) is accepted and ignored. FILE is run line by line
// (see batch_runner.h) with the ARGUMENTs as %1, %2 and so on. Exit status: 0 when every line
// was carried out, 1 when a line failed (the others still ran), 2 for bad usage or a batch
// file that cannot be read.

#include "platform/child_process.h"
#include "platform/text.h"
#include "tools/batch/batch_runner.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage(const std::string& problem) {
    std::cerr << "zelvo-batch: " << problem
              << "\nusage: zelvo-batch [/E:n] /C FILE [ARGUMENT...]\n";
    return 2;
}

bool startsWithoutCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           zelvo::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (startsWithoutCase(args[i], "/E:")) {
            continue; // the environment has no fixed size here
        }
        if (startsWithoutCase(args[i], "/C") && args[i].size() == 2) {
            break;
        }
        return usage("unknown option \"" + args[i] + "\"");
    }
    if (i >= args.size()) {
        return usage("no /C FILE given");
    }
    if (i + 1 >= args.size()) {
        return usage("/C needs a batch file");
    }
    const std::string batchFile = args[i + 1];
    std::ifstream in(batchFile, std::ios::binary);
    if (!in) {
        std::cerr << "zelvo-batch: cannot read the batch file \"" << batchFile << "\"\n";
        return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::cerr << "zelvo-batch: cannot read the batch file \"" << batchFile << "\"\n";
        return 2;
    }

    const std::vector<std::string> environment = zelvo::processEnvironment();
    // %0 is the batch file, %1 and on its arguments.
    std::vector<std::string> batchArguments(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            args.end());
    zelvo::batch::BatchRunner runner(zelvo::batch::BatchVariables(environment),
                                     std::move(batchArguments), std::cerr);
    return runner.run(text) ? 0 : 1;
}
