// Further Kinect v2 driver operations: registers, pages, stream reads and control, frame
// descriptors, formatted reads and the frame-timing loop. Same return convention as
// Kinect2_Device_Control.h.
#pragma once

#include "Kinect2_Device_Control.h"

// Registers and readiness.
constexpr uint32_t KINECT2_REGISTER_STATUS = 0x90000;
constexpr uint32_t KINECT2_REGISTER_STATUS_2 = 0x90001;
constexpr uint32_t KINECT2_WAIT_READY_READS = 120;
constexpr uint32_t KINECT2_WAIT_READY_SLEEP_MS = 100;

int Kinect2_Read_Register(Kinect2_Device* device, uint32_t address, uint32_t* value);
int Kinect2_Read_Register_Async(Kinect2_Device* device, uint32_t address, uint32_t* value, uint8_t* header,
                                uint32_t header_length, k2::Overlapped* overlapped);
int Kinect2_Write_Register(Kinect2_Device* device, uint32_t address, uint32_t value);
int Kinect2_Read_Register_100007_Async(Kinect2_Device* device, uint32_t* value, uint8_t* header,
                                       uint32_t header_length, k2::Overlapped* overlapped);
int Kinect2_Wait_Ready(Kinect2_Device* device);
int Kinect2_Dump_Status(Kinect2_Device* device);

// Register override: 0x10000 and 0xA0013 are saved in the context and cleared, 0x10006 set to 1,
// then the driver's override request is issued; the end writes the saved values back.
constexpr uint32_t KINECT2_REGISTER_OVERRIDE_A = 0x10000;
constexpr uint32_t KINECT2_REGISTER_OVERRIDE_B = 0xA0013;
constexpr uint32_t KINECT2_REGISTER_OVERRIDE_SET = 0x10006;
int Kinect2_Read_Register_10000(Kinect2_Device* device, uint32_t* value);
int Kinect2_Read_Register_A0013(Kinect2_Device* device, uint32_t* value);
int Kinect2_Write_Register_10000(Kinect2_Device* device, uint32_t value);
int Kinect2_Write_Register_A0013(Kinect2_Device* device, uint32_t value);
int Kinect2_Set_Register_10006(Kinect2_Device* device);
// One status read: 1 when the override-allowed bit (13) is set, else 0 with ERROR_NOT_READY.
int Kinect2_Check_Override_Ready(Kinect2_Device* device);
int Kinect2_Begin_Override(Kinect2_Device* device, k2::Overlapped* overlapped, uint32_t* bytes);
// 1 only when both restores were written and read back equal.
int Kinect2_End_Override(Kinect2_Device* device);

// Information and data pages.
constexpr uint32_t KINECT2_VERSION_RECORD_BYTES = 520;
int Kinect2_Send_Command_0(Kinect2_Device* device, uint32_t value);
int Kinect2_Read_Versions(Kinect2_Device* device, uint8_t* out);
uint32_t Kinect2_Revision_Class(uint32_t revision);
int Kinect2_Read_Page_1(Kinect2_Device* device, uint8_t* out);
int Kinect2_Read_Page(Kinect2_Device* device, uint32_t page, uint32_t command, uint8_t* out, uint32_t minimum,
                      uint32_t* size);
int Kinect2_Read_Data(Kinect2_Device* device, uint32_t kind, uint32_t size, uint8_t* out, uint32_t* size_out);
int Kinect2_Read_Command_5(Kinect2_Device* device, uint8_t* out);

// Data writes and block transfers.
constexpr uint32_t KINECT2_PAGE_15_BYTES = 16360;
int Kinect2_Write_Page_15(Kinect2_Device* device, const uint8_t* data, uint32_t length);
// Kind 2 only (page 15).
int Kinect2_Write_Data(Kinect2_Device* device, uint32_t kind, uint32_t length, const uint8_t* data);
int Kinect2_Write_Command_4(Kinect2_Device* device, uint32_t value, uint32_t length, const uint8_t* data);
int Kinect2_Read_Block_18(Kinect2_Device* device, uint8_t* out, uint32_t length, uint32_t* bytes_out);
int Kinect2_Write_Block_18(Kinect2_Device* device, const uint8_t* data, uint32_t length);
int Kinect2_Read_Command_55(Kinect2_Device* device, uint8_t* out);

struct Kinect2_Command_75_Setting {
    uint32_t mode;   // 0 or 1
    uint32_t value;  // at most 1000
};
int Kinect2_Send_Command_75(Kinect2_Device* device, const Kinect2_Command_75_Setting* setting, uint8_t* header,
                            k2::Overlapped* overlapped);
int Kinect2_Send_Command_75_Wait(Kinect2_Device* device, const Kinect2_Command_75_Setting* setting);

// Vector reading (registers 0xC0004..0xC0006 scaled by 1/819).
struct Kinect2_Vector3 {
    float x, y, z;
};
int Kinect2_Read_Vector3(Kinect2_Device* device, Kinect2_Vector3* out);
int Kinect2_Request_Vector3(Kinect2_Device* device, k2::Overlapped* overlapped, uint8_t* block);
int Kinect2_Convert_Vector3(Kinect2_Device* device, const uint8_t* block, Kinect2_Vector3* out);

// Stream reads and control.
int Kinect2_Start_Read_A(Kinect2_Device* device, void* buffer, uint64_t size);
int Kinect2_Cancel_Read_A(Kinect2_Device* device);
int Kinect2_Start_Read_B(Kinect2_Device* device, void* buffer, uint64_t size);
int Kinect2_Start_Read_BC(Kinect2_Device* device, void* buffer, uint64_t size, void* buffer_2,
                          uint32_t element_size, uint32_t element_count);
int Kinect2_Cancel_Read_BC(Kinect2_Device* device);
int Kinect2_Set_Stream_Mode(k2::Handle device, uint8_t on, uint32_t mode, uint32_t value_1, uint32_t value_2);
int Kinect2_Start_Stream(Kinect2_Device* device, bool first, bool second, uint32_t tag);
int Kinect2_Stop_Stream(Kinect2_Device* device);
int Kinect2_Set_Switch(k2::Handle device, uint8_t value);
int Kinect2_Send_On_Off_Command(k2::Handle device, bool on);
int Kinect2_Start_Stream_A(Kinect2_Device* device);
int Kinect2_Stop_Stream_A(Kinect2_Device* device);
int Kinect2_Attach_Completion_Port(Kinect2_Device* device, k2::Handle port, uintptr_t key);

// Frame descriptors and frame records.
constexpr uint32_t KINECT2_DESCRIPTOR_BYTES = 896;
constexpr uint32_t KINECT2_FRAME_RECORD_BYTES = 18184;
constexpr uint32_t KINECT2_SUBFRAME_ENTRY_BYTES = 1728;
constexpr uint32_t KINECT2_FRAME_ROWS = 424;
constexpr uint32_t KINECT2_ROW_STRIDE = 704;
int Kinect2_Request_Frame_Descriptor(Kinect2_Device* device, uint8_t* descriptor, k2::Overlapped* overlapped);
int Kinect2_Convert_Frame_Descriptor(Kinect2_Device* device, const uint8_t* descriptor, uint32_t flags,
                                     uint8_t* frame);
int Kinect2_Return_Frame_Descriptor(Kinect2_Device* device, const uint8_t* descriptor);
int Kinect2_Release_Frame(Kinect2_Device* device, uint8_t* frame);

// Driver records, buffer descriptors and driver values.
constexpr uint32_t KINECT2_RECORD_BYTES = 56;
int Kinect2_Submit_Record(Kinect2_Device* device, const uint8_t* record, k2::Overlapped* overlapped, bool flag);
int Kinect2_Submit_Record_Wait(Kinect2_Device* device, const uint8_t* record, bool flag);
int Kinect2_Submit_Record_1(Kinect2_Device* device, const uint8_t* record, k2::Overlapped* overlapped);
int Kinect2_Submit_Record_0(Kinect2_Device* device, const uint8_t* record, k2::Overlapped* overlapped);
int Kinect2_Submit_Record_1_Wait(Kinect2_Device* device, const uint8_t* record);
int Kinect2_Submit_Record_0_Wait(Kinect2_Device* device, const uint8_t* record);
int Kinect2_Fetch_Record(Kinect2_Device* device, uint8_t* record, k2::Overlapped* overlapped);
// Fills a 16-byte {address, length, 0} descriptor.
int Kinect2_Init_Buffer_Descriptor(uint8_t* descriptor, const void* buffer, uint32_t length);
int Kinect2_Read_Driver_Block(Kinect2_Device* device, uint8_t* out, uint32_t length, uint32_t* bytes_out);
int Kinect2_Send_Driver_Value(Kinect2_Device* device, uint32_t value);
const char* Kinect2_Interface_Guid();

// Formatted reads.
constexpr uint32_t KINECT2_COLOR_PARAMETER_BYTES = 12984;
constexpr uint32_t KINECT2_SCRATCH_BYTES = 0x1C0000;
int Kinect2_Read_Color_Parameters(Kinect2_Device* device, uint8_t* out, uint32_t* size);
constexpr uint32_t KINECT2_DEPTH_TABLE_BYTES = 1303380;
int Kinect2_Read_Depth_Tables(Kinect2_Device* device, uint8_t* out, uint32_t* size);

// Value lists: 16-byte records {id, list kind, value width, 0, 0, 64-bit value}.
constexpr uint32_t KINECT2_VALUE_BLOCK_HEADER = 544;
int Kinect2_Read_Value_List(Kinect2_Device* device, uint32_t kind, uint8_t* out, uint32_t capacity,
                            uint32_t* size_out);
int Kinect2_Read_Driver_Values(Kinect2_Device* device, uint8_t* out, uint32_t capacity, uint32_t* size_out);
int Kinect2_Read_Device_Values(Kinect2_Device* device, uint32_t kind, uint8_t* out, uint32_t capacity,
                               uint32_t* size_out);
int Kinect2_Request_Value_List(Kinect2_Device* device, uint32_t kind, uint8_t* block, uint32_t length,
                               k2::Overlapped* overlapped);
int Kinect2_Convert_Value_List(Kinect2_Device* device, const uint8_t* block, uint32_t length, uint8_t* out,
                               uint32_t capacity, uint32_t* size_out);

// One I/O control request with an event of its own, waited for without a time-out.
int Kinect2_Io_Wait(k2::Handle device, uint32_t code, const void* input, uint32_t input_length, void* output,
                    uint32_t output_length, uint32_t* bytes);

// Frame-timing loop: one step (or, with wait, the wait for an outstanding exchange).
constexpr uint64_t KINECT2_TIMING_TARGET_OFF = ~uint64_t(0);
void Kinect2_Timing_Loop_Step(Kinect2_Device* device, bool wait);
int Kinect2_Set_Timing_Target(Kinect2_Device* device, uint64_t target_ns, uint64_t second_ns);
int Kinect2_Get_Timing_Results(Kinect2_Device* device, int64_t* first_ns, int64_t* second_ns);

// Trace provider state (process-wide).
uint32_t Kinect2_Trace_Registrations();
bool Kinect2_Trace_Registered();

int Kinect2_Not_Implemented_1();
int Kinect2_Not_Implemented_2();
int Kinect2_Invalid_Function();
int Kinect2_Always_True();
