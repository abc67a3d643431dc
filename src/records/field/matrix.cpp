/*
 * Builds the table that ties each matrix element's key to its member, which Codec<tri::Matrix>
 * uses for both writing and reading.
 */
#include "records/field/matrix.hpp"

namespace tessivar::field {

const Table<tri::Matrix>& MatrixFields() {
  using T = tri::Matrix;
  // Built once, on the first call, even if several threads arrive together; the returned reference
  // stays valid until the program exits.
  static const Table<T> t = Table<T>()
                                .Add("X00", &T::X00)
                                .Add("X01", &T::X01)
                                .Add("X02", &T::X02)
                                .Add("X03", &T::X03)
                                .Add("X10", &T::X10)
                                .Add("X11", &T::X11)
                                .Add("X12", &T::X12)
                                .Add("X13", &T::X13)
                                .Add("X20", &T::X20)
                                .Add("X21", &T::X21)
                                .Add("X22", &T::X22)
                                .Add("X23", &T::X23)
                                .Add("X30", &T::X30)
                                .Add("X31", &T::X31)
                                .Add("X32", &T::X32)
                                .Add("X33", &T::X33);
  return t;
}

}  // namespace tessivar::field
