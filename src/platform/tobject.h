#pragma once

// The root class of the applet's objects. Objects are created on the heap and end with Free,
// which runs the virtual destructor; a class may hide its destructor to forbid any other way.
class TObject
{
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    // Destroys the object through its virtual destructor.
    void Free() { delete this; }

protected:
    virtual ~TObject() = default;
};
