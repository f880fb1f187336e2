// Halvoxen3Svc: the voice-conferencing server. The command line chooses
// between running the server (in the console, as a daemon or as the systemd
// service) and managing its systemd unit.
#include "service/HalvoxenService.h"

int main(int argc, char** argv) {
    halvoxen::CHalvoxenService service("Halvoxen Service");
    return service.ProcessCommandLine(argc, argv);
}
