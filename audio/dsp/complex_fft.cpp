#include "audio/dsp/complex_fft.h"

#include <kiss_fft.h>

#include <new>

namespace {

// kiss_fft_cpx is two floats, real then imaginary, as std::complex<float> is laid out.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));

kiss_fft_cpx *as_kiss(std::complex<float> *p)
{
    return reinterpret_cast<kiss_fft_cpx *>(p);
}

} // namespace

ComplexFft::ComplexFft(std::size_t n)
    : m_n(n)
    , m_in(new std::complex<float>[n] {})
    , m_out(new std::complex<float>[n] {})
    , m_forward(kiss_fft_alloc(int(n), 0, nullptr, nullptr))
    , m_inverse(kiss_fft_alloc(int(n), 1, nullptr, nullptr))
{
    if (!m_forward || !m_inverse) {
        kiss_fft_free(m_forward);
        kiss_fft_free(m_inverse);
        throw std::bad_alloc();
    }
}

ComplexFft::~ComplexFft()
{
    kiss_fft_free(m_forward);
    kiss_fft_free(m_inverse);
}

void ComplexFft::forward()
{
    kiss_fft(static_cast<kiss_fft_cfg>(m_forward), as_kiss(m_in.get()), as_kiss(m_out.get()));
}

void ComplexFft::inverse()
{
    kiss_fft(static_cast<kiss_fft_cfg>(m_inverse), as_kiss(m_in.get()), as_kiss(m_out.get()));
}
