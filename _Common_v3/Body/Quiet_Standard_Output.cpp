/*
 * Silences the process at descriptor level, so output that bypasses stdio is caught too; the
 * constructor redirects descriptors 1 and 2 and the destructor puts the saved copies back.
 */
#include "Quiet_Standard_Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

Quiet_Standard_Output::Quiet_Standard_Output() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Both saved descriptors stay -1 here, so the destructor restores nothing.
    if (null_device < 0) return;
    saved_output = dup(STDOUT_FILENO);
    saved_error = dup(STDERR_FILENO);
    if (saved_output >= 0) dup2(null_device, STDOUT_FILENO);
    if (saved_error >= 0) dup2(null_device, STDERR_FILENO);
    close(null_device);
}

Quiet_Standard_Output::~Quiet_Standard_Output() {
    // Text still buffered must go out before the restore, or it would appear on the real output.
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_output >= 0) {
        dup2(saved_output, STDOUT_FILENO);
        close(saved_output);
    }
    if (saved_error >= 0) {
        dup2(saved_error, STDERR_FILENO);
        close(saved_error);
    }
}
