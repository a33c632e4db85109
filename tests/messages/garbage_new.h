#pragma once

// Makes the next allocation of the calling thread throw std::bad_alloc.
void FailNextAllocation();
