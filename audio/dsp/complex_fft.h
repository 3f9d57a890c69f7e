#pragma once

#include <complex>
#include <cstddef>
#include <memory>

// One complex FFT length with its own input and output buffers and its forward and inverse
// set-ups (KissFFT). Construction allocates; forward() and inverse() never allocate, lock or
// wait, so they are fit for the per-block audio path. Neither direction normalises
// (inverse(forward(x)) = n x).
class ComplexFft
{
public:
    explicit ComplexFft(std::size_t n);
    ~ComplexFft();
    ComplexFft(const ComplexFft &) = delete;
    ComplexFft &operator=(const ComplexFft &) = delete;

    std::size_t size() const { return _n; }
    std::complex<float> *in() { return _in.get(); }
    std::complex<float> *out() { return _out.get(); }

    // in() to out(); in() is kept.
    void forward();
    void inverse();

private:
    std::size_t _n;
    std::unique_ptr<std::complex<float>[]> _in;
    std::unique_ptr<std::complex<float>[]> _out;
    void *_forward;
    void *_inverse;
};
