#include "Network_Packets.h"

#include <QDataStream>
#include <QIODevice>

#include "zRGBD_codec.h"

Network_Packets::Network_Packets(QObject* parent) : QObject(parent) {}
Network_Packets::~Network_Packets() = default;

void Network_Packets::Create_Packet_Color(QByteArray*, int, int, int, double, const unsigned char*, int, int, float,
                                          float) {}
void Network_Packets::Create_Packet_IR(QByteArray*, int, int, int, double, const unsigned char*, int, int, float,
                                       float) {}
void Network_Packets::Create_Packet_Depth(QByteArray*, int, int, int, int, double, const unsigned char*,
                                          const std::uint16_t*, int, int, float, float) {}
void Network_Packets::Create_Packet_Points(QByteArray*, int, int, int, int, double, const float*, const float*,
                                           const unsigned char*, int, int, int, int, float, const float*, float) {}
void Network_Packets::Create_Packet_zRGBD(zRGBD_codec*, unsigned char*, QByteArray*, int, int, int, double, float,
                                          const float*, const float*, int, int, const unsigned char*, int, int, float,
                                          float, float, float) {}
qint64 Network_Packets::Write_Control_Packet(QIODevice*, int, const bool[4][8]) { return 0; }
qint64 Network_Packets::Write_Control_Packet(QIODevice*, int, const std::uint8_t[4][8]) { return 0; }
void Network_Packets::Begin_Packet(QByteArray&, QDataStream&, int, int) {}
void Network_Packets::End_Packet(QByteArray&) {}
