#pragma once
// Stands in for a file system that keeps no locks, or for a lock that another process holds: while
// a FlockFault is alive, every flock() of the test process fails with its error. Linked into a test
// program only when a test there uses it.

class FlockFault
{
public:
    explicit FlockFault(int error);
    ~FlockFault();
    FlockFault(const FlockFault &) = delete;
    FlockFault &operator=(const FlockFault &) = delete;
};
