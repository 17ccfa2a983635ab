// Compiles the system-call policy (SystemCallPolicy.cpp) to its BPF program when the runner is
// built, and writes it as C++ source for the runner, which then loads it without libseccomp:
//
//   policy-compiler OUTPUT.cpp

#include "Confinement.h"
#include "SystemCallPolicy.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: policy-compiler OUTPUT.cpp\n";
        return 2;
    }
    // A process ID as it could be; the runner puts its own in its place.
    constexpr uint32_t builtFor = 4242;
    std::vector<sock_filter> program;
    std::vector<size_t> slots;
    try {
        program = zov::systemCallPolicy(builtFor);
        slots = zov::processIdSlots(program, builtFor);
    } catch (const zov::ConfinementError& failure) {
        std::cerr << "policy-compiler: " << failure.message() << '\n';
        return 1;
    }
    const std::filesystem::path output = argv[1];
    const std::filesystem::path written = output.string() + ".new";
    {
        std::ofstream file(written);
        file << "// The system-call policy as its BPF program, written by the policy compiler when "
                "the runner\n// was built from SystemCallPolicy.cpp.\n\n"
                "#include \"SystemCallPolicy.h\"\n\nnamespace zov {\nnamespace {\n\n"
                "const sock_filter instructions[] = {\n";
        for (const sock_filter& instruction : program) {
            char line[80];
            std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", instruction.code,
                          instruction.jt, instruction.jf, instruction.k);
            file << line;
        }
        file << "};\n\nconst size_t slots[] = {";
        for (size_t i = 0; i < slots.size(); ++i)
            file << (i ? ", " : "") << slots[i];
        file << "};\n\n} // namespace\n\nconst CompiledPolicy compiledPolicy{instructions, "
             << program.size() << ", slots, " << slots.size() << ", " << builtFor
             << "};\n\n} // namespace zov\n";
        if (!file) {
            std::cerr << "policy-compiler: cannot write " << written << '\n';
            return 1;
        }
    }
    std::filesystem::rename(written, output);
    return 0;
}
