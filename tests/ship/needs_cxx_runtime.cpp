// A fixture for check-needed.sh: a program that loads the C++ runtime
// (libstdc++.so.6, and libgcc_s.so.1 for its unwinding), on which the check
// must fail.

#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    const std::string name = argc > 0 ? argv[0] : "";
    std::cout << name.size() << '\n';
    return 0;
}
