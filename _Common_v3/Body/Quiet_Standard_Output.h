// Sends standard output and standard error to the null device while it lives and restores
// both streams (the original descriptors) afterwards.
#pragma once

class Quiet_Standard_Output {
public:
    Quiet_Standard_Output();
    ~Quiet_Standard_Output();
    Quiet_Standard_Output(const Quiet_Standard_Output&) = delete;
    Quiet_Standard_Output& operator=(const Quiet_Standard_Output&) = delete;

private:
    int saved_output = -1;
    int saved_error = -1;
};
