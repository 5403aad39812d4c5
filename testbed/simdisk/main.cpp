// simdisk: a backing folder served through FUSE at the speed of a chosen
// disk model. Runs in the foreground until the mount is unmounted
// (fusermount3 -u) or the process gets SIGINT/SIGTERM.
//
//   simdisk MODEL BACKING MOUNTPOINT [--stats FILE] [--control FILE] [--fault COMMAND]...
//   simdisk --models
//
// SIGUSR1 carries out the control file's commands and rewrites the
// statistics file; the control file is also taken up within a few
// milliseconds of being written, and the statistics file rewritten within
// a few milliseconds of every change. SIGUSR2 lets every held read go on.
// --fault sets a fault from the start (the commands of Faults.h).
#include "Control.h"
#include "Device.h"
#include "DiskModel.h"
#include "PassThrough.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage() {
    std::cerr
        << "usage: simdisk MODEL BACKING MOUNTPOINT [--stats FILE] [--control FILE] [--fault COMMAND]...\n"
           "       simdisk --models\n"
           "MODEL is one of:\n";
    for (const auto& model : simdisk::named_models())
        std::cerr << "  " << model.name << "  " << model.description << "\n";
    std::cerr << "  custom:ACCESS_MS:MB_PER_S:IN_FLIGHT\n";
    return 2;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return "";
    return resolved;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string statistics_path, control_path;
    std::vector<std::string> fault_commands;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--models") {
            for (const auto& model : simdisk::named_models())
                std::cout << model.name << "\t" << model.description << "\n";
            return 0;
        }
        if (argument == "--fault" && i + 1 < argc) {
            fault_commands.push_back(argv[++i]);
        } else if ((argument == "--stats" || argument == "--control") && i + 1 < argc) {
            (argument == "--stats" ? statistics_path : control_path) = argv[++i];
        } else if (!argument.empty() && argument[0] == '-') {
            std::cerr << "simdisk: unknown option " << argument << "\n";
            return usage();
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 3) return usage();
    // FUSE moves the process to / once mounted.
    for (std::string* path : {&statistics_path, &control_path}) {
        if (!path->empty() && (*path)[0] != '/') {
            char here[PATH_MAX];
            if (!getcwd(here, sizeof here)) return 1;
            *path = std::string(here) + "/" + *path;
        }
    }

    auto model = simdisk::parse_model(positional[0]);
    if (!model) {
        std::cerr << "simdisk: unknown disk model '" << positional[0] << "'\n";
        return usage();
    }
    const std::string backing = absolute(positional[1]);
    if (backing.empty() || !is_folder(backing)) {
        std::cerr << "simdisk: the backing folder " << positional[1]
                  << " does not exist or is not a folder\n";
        return 1;
    }
    const std::string mountpoint = absolute(positional[2]);
    if (mountpoint.empty() || !is_folder(mountpoint)) {
        std::cerr << "simdisk: the mount point " << positional[2] << " does not exist or is not a folder\n";
        return 1;
    }
    if (mountpoint == backing || mountpoint.rfind(backing + "/", 0) == 0) {
        std::cerr << "simdisk: the mount point may not lie inside its backing folder\n";
        return 1;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::cerr << "simdisk: no usable FUSE device (/dev/fuse)\n";
        return 1;
    }

    // Sleeps end on time rather than up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    // A spinning disk's seeks cost their distance over the files' places.
    simdisk::Layout layout;
    if (model->platter) layout.place_tree(backing);
    simdisk::Device device(*model, std::move(layout));
    simdisk::Control control(device, control_path, statistics_path);
    simdisk::FileSystem file_system{backing, &device, &control};
    control.faults().set_backing(backing);
    for (const std::string& command : fault_commands) {
        std::istringstream words(command);
        std::vector<std::string> all;
        for (std::string word; words >> word;) all.push_back(word);
        const std::string error = control.faults().command(all);
        if (!error.empty()) {
            std::cerr << "simdisk: --fault '" << command << "': " << error << "\n";
            return 2;
        }
    }
    control.write_statistics();

    // SIGUSR1 is taken by one thread with sigwait; blocked here, it stays
    // blocked in every thread FUSE starts.
    sigset_t control_signals;
    sigemptyset(&control_signals);
    sigaddset(&control_signals, SIGUSR1);
    sigaddset(&control_signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &control_signals, nullptr);

    std::atomic<bool> stopping{false};
    std::thread signal_thread([&] {
        while (true) {
            int signal_number = 0;
            if (sigwait(&control_signals, &signal_number) != 0) continue;
            if (stopping) return;
            if (signal_number == SIGUSR2)
                control.faults().release();
            else
                control.answer();
        }
    });
    std::thread refresher([&] {
        while (!stopping) {
            control.poll();
            control.refresh();
            usleep(5000);
        }
    });

    const std::string options = "fsname=simdisk-" + model->name + ",subtype=simdisk,max_read=1048576";
    std::vector<std::string> fuse_arguments = {"simdisk",        "-f",      "-o", options, "-o",
                                               "max_threads=64", mountpoint};
    std::vector<char*> fuse_argv;
    for (auto& argument : fuse_arguments) fuse_argv.push_back(argument.data());
    int status = fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(),
                           &simdisk::pass_through_operations(), &file_system);

    stopping = true;
    pthread_kill(signal_thread.native_handle(), SIGUSR1);
    signal_thread.join();
    refresher.join();
    control.write_statistics();
    return status;
}
