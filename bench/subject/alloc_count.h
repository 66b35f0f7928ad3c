// Heap allocations made through operator new so far in this process, by any thread.
#pragma once

long AllocationCount();
