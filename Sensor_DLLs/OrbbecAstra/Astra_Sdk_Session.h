#pragma once
// One sensor's hold on the Astra SDK: opened once, closed once, so destroying one sensor (a probe
// included) never terminates the SDK under sensors that still stream.

class Astra_Sdk_Session {
public:
    Astra_Sdk_Session() = default;
    ~Astra_Sdk_Session() { Close(); }
    Astra_Sdk_Session(const Astra_Sdk_Session&) = delete;
    Astra_Sdk_Session& operator=(const Astra_Sdk_Session&) = delete;

    // Initialises the SDK for this holder (once); false with a level-3 log line on failure.
    bool Open();
    // Gives this holder's initialisation back.
    void Close();
    bool Is_Open() const { return open; }

private:
    bool open = false;
};
