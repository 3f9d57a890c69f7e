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

    std::size_t size() const { return m_n; }
    std::complex<float> *in() { return m_in.get(); }
    std::complex<float> *out() { return m_out.get(); }

    // in() to out(); in() is kept.
    void forward();
    void inverse();

private:
    std::size_t m_n;
    std::unique_ptr<std::complex<float>[]> m_in;
    std::unique_ptr<std::complex<float>[]> m_out;
    void *m_forward;
    void *m_inverse;
};
