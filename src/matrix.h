/*
 * Matrix and vector toolkit.
 *
 * A Matrix is an array of row pointers into one row-major block of doubles,
 * so row pointer 0 read as a plain array is the whole matrix.  Shapes travel
 * beside the handles.  Preconditions are assertion checks that abort; they
 * stay active in optimised builds.
 */
#ifndef TIVRA_MATRIX_H
#define TIVRA_MATRIX_H

#include <cstdint>
#include <cstdio>

typedef double **Matrix;
typedef double *Vector;
typedef int *IntVector;

static_assert(sizeof(int) == 4, "IntVector holds 32-bit integers");

extern "C" {

/* Dense matrices */
Matrix new_matrix(uint32_t rows, uint32_t cols);
Matrix new_zero_matrix(uint32_t rows, uint32_t cols);
Matrix new_id_matrix(uint32_t n);
Matrix new_dup_matrix(Matrix M, uint32_t rows, uint32_t cols);
void dup_matrix(Matrix M1, Matrix M2, uint32_t rows, uint32_t cols);
void zero(Matrix M, uint32_t rows, uint32_t cols);
void id(Matrix M, uint32_t n);
void swap_matrix(Matrix A, Matrix B, uint32_t rows, uint32_t cols);
void delete_matrix(Matrix m);

/* new_zero_matrix that answers an allocation failure with null (nothing
 * held) instead of an assertion; delete_matrix frees it. */
Matrix try_new_zero_matrix(uint32_t rows, uint32_t cols);
/* Row pointers over a caller's block of rows x cols, or null when they
 * cannot be allocated; rm_2ddptrs frees them. */
Matrix try_matrix_view(uint32_t rows, uint32_t cols, double *block);

/* Vectors */
Vector new_vector(uint32_t n);
Vector new_zero_vector(uint32_t n);
Vector new_dup_vector(Vector v, uint32_t n);
void dupv(Vector dest, Vector src, uint32_t n);
void zerov(Vector v, uint32_t n);
void swap_vector(Vector *a, Vector *b);
Vector ones(uint32_t n, double value);
IntVector new_ivector(int n);
IntVector new_zero_ivector(int n);
void dupiv(IntVector dest, IntVector src, int n);
Vector dseq(double from, double to, double by);
IntVector iseq(double from, double to);

/* Reductions, comparisons and sub-matrices */
int ivequal(IntVector a, IntVector b, int n);
int dvequal(Vector a, Vector b, int n);
double min(Vector v, uint32_t n, uint32_t *index);
double max(Vector v, uint32_t n, uint32_t *index);
Matrix matrixdiff(Matrix A, Matrix B, uint32_t rows, uint32_t cols);
double ssdiff(Matrix A, Matrix B, uint32_t rows, uint32_t cols);
void extractSubMatrix(Matrix M, int n, IntVector index, Matrix S);
void insertSubMatrix(Matrix S, int n, IntVector index, Matrix M);

/* Multi-dimensional arrays (array kind owns its block, ptrs kind views one) */
float **new_2dfarray(int E1, int E2);
int **new_2diarray(int E1, int E2);
double **new_2ddarray(int E1, int E2);
void rm_2dfarray(float **a);
void rm_2diarray(int **a);
void rm_2ddarray(double **a);
float **new_2dfptrs(int E1, int E2, float *block);
int **new_2diptrs(int E1, int E2, int *block);
double **new_2ddptrs(int E1, int E2, double *block);
void rm_2dfptrs(float **a);
void rm_2diptrs(int **a);
void rm_2ddptrs(double **a);

float ***new_3dfarray(int E1, int E2, int E3);
int ***new_3diarray(int E1, int E2, int E3);
double ***new_3ddarray(int E1, int E2, int E3);
void rm_3dfarray(float ***a, int E1);
void rm_3diarray(int ***a, int E1);
void rm_3ddarray(double ***a, int E1);
float ***new_3dfptrs(int E1, int E2, int E3, float *block);
int ***new_3diptrs(int E1, int E2, int E3, int *block);
double ***new_3ddptrs(int E1, int E2, int E3, double *block);
void rm_3dfptrs(float ***a, int E1);
void rm_3diptrs(int ***a, int E1);
void rm_3ddptrs(double ***a, int E1);

double ****new_4ddarray(int E1, int E2, int E3, int E4);
void rm_4ddarray(double ****a, int E1, int E2);
double ****new_4ddptrs(int E1, int E2, int E3, int E4, double *block);
void rm_4ddptrs(double ****a, int E1, int E2);

Matrix diag(double value, int n);
void swap_3ddarray(double ***A, double ***B, int E1, int E2, int E3);

/* Printing: plain text, or an R expression that rebuilds the object */
void printVector(Vector v, uint32_t n, FILE *f);
void printiVector(IntVector v, int n, FILE *f);
void printVectorR(Vector v, int n, FILE *f);
void printiVectorR(IntVector v, int n, FILE *f);
void printMatrix(Matrix M, uint32_t rows, uint32_t cols, FILE *f);
void printMatrixR(Matrix M, int rows, int cols, FILE *f);

}

#endif
