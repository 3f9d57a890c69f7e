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
    : _n(n)
    , _in(new std::complex<float>[n] {})
    , _out(new std::complex<float>[n] {})
    , _forward(kiss_fft_alloc(int(n), 0, nullptr, nullptr))
    , _inverse(kiss_fft_alloc(int(n), 1, nullptr, nullptr))
{
    if (!_forward || !_inverse) {
        kiss_fft_free(_forward);
        kiss_fft_free(_inverse);
        throw std::bad_alloc();
    }
}

ComplexFft::~ComplexFft()
{
    kiss_fft_free(_forward);
    kiss_fft_free(_inverse);
}

void ComplexFft::forward()
{
    kiss_fft(static_cast<kiss_fft_cfg>(_forward), as_kiss(_in.get()), as_kiss(_out.get()));
}

void ComplexFft::inverse()
{
    kiss_fft(static_cast<kiss_fft_cfg>(_inverse), as_kiss(_in.get()), as_kiss(_out.get()));
}
