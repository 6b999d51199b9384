import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { CardPicture } from './CardPicture';

afterEach(cleanup);

const cover = (container: HTMLElement) => container.querySelector('img.kart-kapak')?.getAttribute('src') ?? null;

describe('the card picture', () => {
  it('shows the card cover, the full cover while that cannot be loaded, then nothing; a new cover starts over', () => {
    const row = { id: 1, thumb_path: '/d/thumbs/A1.heic' };
    const { container, rerender } = render(<CardPicture row={row} hover={null} />);
    expect(cover(container)).toBe('asset://localhost/d/thumbs/A1.kart.jpg');
    fireEvent.error(container.querySelector('img.kart-kapak')!);
    expect(cover(container)).toBe('asset://localhost/d/thumbs/A1.heic');
    // a reload of the same row keeps the fallback
    rerender(<CardPicture row={{ ...row }} hover={null} />);
    expect(cover(container)).toBe('asset://localhost/d/thumbs/A1.heic');
    fireEvent.error(container.querySelector('img.kart-kapak')!);
    expect(cover(container)).toBeNull();
    rerender(<CardPicture row={{ ...row, thumb_path: '/d/thumbs/B 2.jpg' }} hover={null} />);
    expect(cover(container)).toBe('asset://localhost/d/thumbs/B%202.kart.jpg');
  });
});
