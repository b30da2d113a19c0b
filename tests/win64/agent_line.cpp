// Runs one UserParameter line of the Windows agent snippet the way the
// Windows Zabbix agents run it: the key's parameters put in for $1, $2, ...,
// and the whole line started as cmd /C "<line>" through CreateProcess, with
// exactly that command string. Prints what the line wrote on stdout, and
// nothing else, so that the caller sees the agent's value.
//
// Usage: quelvix_agent_line SNIPPET KEY FOLDER INSTEAD [PARAMETER...]
// KEY is the UserParameter's key as the snippet gives it (quelvix.probe[*]);
// FOLDER, where the snippet names the programs, is replaced with INSTEAD
// (where this test put them). Exit status 0 when the line ran, 1 when the
// snippet has no such line or the process could not be started.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Returns the text after "UserParameter=KEY," on the snippet's line for KEY,
// or an empty string.
std::string line_for(const char* snippet, const std::string& key)
{
    std::ifstream in(snippet);
    const std::string prefix = "UserParameter=" + key + ",";
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    }
    return {};
}

// Returns the line with FOLDER replaced and $1..$9 replaced by the
// parameters; a $N with no parameter becomes empty, as the agents make it.
std::string fill_in(std::string line, const std::string& folder, const std::string& instead,
                    int count, char** parameters)
{
    for (auto at = line.find(folder); at != std::string::npos;
         at = line.find(folder, at + instead.size()))
        line.replace(at, folder.size(), instead);
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '$' && i + 1 < line.size() && line[i + 1] >= '1' && line[i + 1] <= '9') {
            const int n = line[i + 1] - '1';
            if (n < count)
                out += parameters[n];
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

// Closes a handle on every path.
struct Handle {
    HANDLE h = nullptr;
    ~Handle()
    {
        if (h != nullptr)
            CloseHandle(h);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("Usage: quelvix_agent_line SNIPPET KEY FOLDER INSTEAD [PARAMETER...]\n", stderr);
        return 1;
    }
    const std::string line = line_for(argv[1], argv[2]);
    if (line.empty()) {
        std::fprintf(stderr, "%s has no UserParameter=%s\n", argv[1], argv[2]);
        return 1;
    }
    // The string the agents build: cmd /C, then the line in one pair of
    // double quotes.
    std::string command = "cmd /C \"" + fill_in(line, argv[3], argv[4], argc - 5, argv + 5) + "\"";
    std::fprintf(stderr, "CreateProcess: %s\n", command.c_str());

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle read_end, write_end;
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0) ||
        !SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0))
        return 1;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end.h;
    startup.hStdError = write_end.h;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
        return 1;
    }
    Handle thread{process.hThread}, child{process.hProcess};
    CloseHandle(write_end.h);
    write_end.h = nullptr;
    // The bytes as the line wrote them: no CR put before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end.h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        std::fwrite(buffer, 1, got, stdout);
    WaitForSingleObject(child.h, INFINITE);
    return 0;
}
