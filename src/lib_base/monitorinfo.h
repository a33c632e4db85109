// The monitor's record of one connected user, as the stream carries it, and an owning list of
// such records.
#pragma once

#include "lib_base/list.h"
#include "lib_base/stringz.h"

#include <cstdint>

// Fields in wire order, except the flag byte, which does not travel, and the last two texts,
// which travel in reverse order.
class tMonitorUserInfo {
public:
    tString text1;
    tString text2;
    uint32_t handle = 0;
    tString text3;
    tString text4;
    tString text5;
    tString text6;
    tString text7;
    int32_t number1 = 0;
    int32_t number2 = 0;
    tString text8;
    uint8_t flag = 0;
    int32_t number3 = 0;
    tString text9;
    int32_t number4 = 0;
    tString text10;
    tString text11;
};

class tMonitorUserInfoList : public tAutoArray<tMonitorUserInfo> {};
