// hv3serverconf FILENAME: creates or edits the server's settings file by
// question and answer on the console.
#include <unistd.h>

#include <iostream>

#include "serverconf/ServerConfigurator.h"

int main(int argc, char* argv[]) {
    halvoxen::ServerConfigurator configurator(std::cin, std::cout, STDIN_FILENO);
    int nCode = configurator.Run(argc, argv);
    std::cout.flush();
    return nCode;
}
