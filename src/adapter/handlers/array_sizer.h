// ArraySizer: finds the sizes of arrays for the variables handler (through LEN() evaluations).
// It holds no data; the controller creates it with the handlers.
#pragma once

class ArraySizer {
public:
    ArraySizer() = default;
    virtual ~ArraySizer() = default;
};
