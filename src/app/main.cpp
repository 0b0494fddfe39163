#include "querycommand.h"

// sntpclient: queries from the command line, or starts the window.
int main(int argc, char *argv[])
{
    return RunCommandLine(argc, argv);
}
