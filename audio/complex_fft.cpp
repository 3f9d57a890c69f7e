/*
 * Binds one FFTW plan per direction to a single pair of aligned buffers at construction, so each
 * later run only executes a stored plan.
 */
#include "audio/complex_fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace {

std::mutex &planner_lock()
{
    // Built on first use, so an instance constructed during static initialisation still finds a
    // ready mutex.
    static std::mutex lock;
    return lock;
}

fftwf_complex *as_fftw(std::complex<float> *p)
{
    return reinterpret_cast<fftwf_complex *>(p);
}

} // namespace

ComplexFft::ComplexFft(std::size_t n)
    : m_n(n)
    , m_in(reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(n)))
    , m_out(reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(n)))
{
    if (!m_in || !m_out)
        throw std::bad_alloc();
    // FFTW's allocator leaves memory uninitialised; zeroing makes a run before in() is filled give
    // zeros.
    for (std::size_t i = 0; i < n; ++i)
        m_in[i] = m_out[i] = {};
    const std::lock_guard lock(planner_lock());
    const int len = int(n);
    // FFTW_ESTIMATE never touches the buffers while planning, so their contents stay valid.
    m_forward = fftwf_plan_dft_1d(len, as_fftw(m_in), as_fftw(m_out), FFTW_FORWARD,
                                  FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    m_inverse = fftwf_plan_dft_1d(len, as_fftw(m_in), as_fftw(m_out), FFTW_BACKWARD,
                                  FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
}

ComplexFft::~ComplexFft()
{
    {
        // Held for the plans only; they go before the buffers they refer to.
        const std::lock_guard lock(planner_lock());
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_forward));
        fftwf_destroy_plan(static_cast<fftwf_plan>(m_inverse));
    }
    fftwf_free(m_in);
    fftwf_free(m_out);
}

void ComplexFft::forward()
{
    fftwf_execute(static_cast<fftwf_plan>(m_forward));
}

void ComplexFft::inverse()
{
    // Reads in() as well, so a round trip must first copy forward()'s result from out() to in().
    fftwf_execute(static_cast<fftwf_plan>(m_inverse));
}
