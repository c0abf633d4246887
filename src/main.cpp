/*
 * Runs the command line, minus the program name, against the system context.
 */
#include "cmd/commands.hpp"

int main(int argc, char** argv) {
    auto ctx = skelvo::systemContext();
    return skelvo::cmd::Execute("0.1.0", skelvo::cli::Args(argv + 1, argv + argc), ctx);
}
