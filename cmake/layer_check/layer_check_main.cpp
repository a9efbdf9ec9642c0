// The program of a layer's link check: it runs nothing; linking it is the check.
int main() {
    return 0;
}
