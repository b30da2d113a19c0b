// A fixture for check-needed.sh: a program built as quelvix is, without the
// C++ runtime, that loads the maths library (libm.so.6) beside the C
// library, on which the check must fail.

#include <cmath>
#include <cstdio>

int main(int argc, char* /*argv*/[])
{
    // From the argument count, so that the call is made at run time.
    std::printf("%f\n", std::cos(static_cast<double>(argc)));
    return 0;
}
